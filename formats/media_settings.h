// MediaSettings: the codec between JSON media objects and the printer's
// "EX" 1B media records, media tables and default-media replies. The base
// knows the media table only; the record layouts belong to the families.
#pragma once

#include <picojson.h>

#include <vector>

// Codecs hold no state: one instance serves any thread. No operation lets an
// exception out. Results: 0 success; 27 invalid JSON value, or a reply for
// another model or kind, or a reply shorter than the family's minimum; 29
// reply of unexpected form; 34 not supported by this family; 12 no such
// default medium; 7 an exception that is no std::exception; any nonzero code
// of the hexadecimal conversion as it came. The reply operations take the
// whole reply buffer; bytes after the first ";\f" are ignored.
class MediaSettings {
public:
    using Bytes = std::vector<unsigned char>;

    MediaSettings() = default;
    virtual ~MediaSettings();
    MediaSettings(const MediaSettings&) = delete;
    MediaSettings& operator=(const MediaSettings&) = delete;

    // The record write command for media. The command and the record copy
    // (command bytes from offset 9) are written only on success. 34 here.
    virtual long Json2Command(int modelCode, const picojson::object& media, Bytes& command,
                              Bytes* record) const;
    // Adds the record of a read reply to media (keys media already holds keep
    // their value); record, when given, is emptied first and receives the
    // record bytes as a write of the same object would have made them. 34 here.
    virtual long Reply2Json(int modelCode, const Bytes& reply, picojson::object& media,
                            Bytes* record) const;
    // The 236-byte media-table write command; 27 without "MediaTable" or with
    // a "version" other than 0. A table that decodes to nothing or to more
    // than 224 bytes is written as 224 zero bytes.
    virtual long Json2CommandMediaTable(int modelCode, const picojson::object& media,
                                        Bytes& command) const;
    // Adds "No", "version" 128 and "MediaTable" (Base64) of a table reply;
    // table, when given, receives model code, number, 0x80 and the 224 bytes.
    virtual long Reply2JsonMediaTable(int modelCode, const Bytes& reply, picojson::object& media,
                                      Bytes* table) const;
    // The ExpandParam bytes behind the three-byte echo expectedEcho (model
    // code, media number, 8); 27 for a null or different echo, 34 when the
    // printer answers "NA" (and in this base class).
    virtual long Reply2ExpandParam(const unsigned char* expectedEcho, const Bytes& reply,
                                   Bytes& params) const;
    // Adds the values of one "ex" 36 11 reply to media; 12 when the printer
    // has no such record. 34 here.
    virtual long DefaultMediaReply2Json(const Bytes& reply, picojson::object& media) const;
};
