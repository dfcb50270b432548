// The printer's supported papers and media, read from its "@BDC PM" replies
// (normalised first) or from its binary extended media information, into the
// printer record's supported media and stored media reply. Parsers work on
// the caller's buffer and its length; results are the library's codes.
#pragma once

#include "comm/lib/media_types.h"
#include "comm/lib/printer_info.h"

// Reads an "@BDC PM" reply; the caller's buffer is normalised in place.
// *wantSources becomes 1 when an entry asks for the paper-source reply.
// 0, -1000 (any normalisation or format error), -1001.
int mediaParsePmReply(OVS_PRINTER_INFO* printer, unsigned char* reply, int length,
                      int* wantSources);
// Normalises an "@BDC PM" reply in place and stores the normalised copy.
// 0, -200 null, -201 header, -202 no "\r\n", -203 no usable paper size,
// -1000, -1001.
int mediaStorePmReply(OVS_PRINTER_INFO* printer, unsigned char* reply, int length);
// Applies the paper-source reply to the supported media. 0, -201, -1000.
int mediaApplySourceReply(OVS_PRINTER_INFO* printer, const unsigned char* reply, int length);
// Filters extended media information in place (its new length into
// *length) and stores the filtered copy. 0, -1000, -1001.
int mediaFilterExtInfo(OVS_PRINTER_INFO* printer, unsigned char* reply, int* length);
// Reads extended media information. 0, -1000, -1001.
int mediaParseExtInfo(OVS_PRINTER_INFO* printer, unsigned char* reply, int length);
// Disc media and the second bordered layout, after either reading.
void mediaFixupSupportedMedia(OVS_SUPPORTED_MEDIA* media);
// Frees the sizes with their types; the count becomes 0. Null does nothing.
void mediaFreeSupportedMedia(OVS_SUPPORTED_MEDIA* media);
// Paper-source bits for a source byte of 0: 4 for paper sizes 3 to 43, else 2.
int mediaDefaultSource(int paperSize);
// Clears the stored media reply (kind 0, length 0, bytes freed).
void mediaClearStoredReply(OVS_PRINTER_INFO* printer);
