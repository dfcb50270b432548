// Builds the printer's media replies for tests, as the printer lays them
// out: hexadecimal records, raw tables and default-media records, their "NA"
// forms, each zero-padded to the reply buffer printer control reads into.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace media_test {

using Bytes = std::vector<unsigned char>;

const size_t kReplyBuffer = 1024;

// "@BDC PS\r\n" "EX:0000001B", the payload as upper-case hexadecimal, ";\f".
Bytes HexRecordReply(const Bytes& payload, size_t size = kReplyBuffer);
// The head, the three echo bytes as six digits, "NA;\f".
Bytes NotAvailableRecordReply(const Bytes& echo, size_t size = kReplyBuffer);
// The head, model code, number, 0x80 and the table raw, ";\f".
Bytes TableReply(unsigned char modelCode, unsigned char number, const Bytes& table,
                 size_t size = kReplyBuffer);
// The head, model code, number, 0x80, "NA;\f".
Bytes NotAvailableTableReply(unsigned char modelCode, unsigned char number,
                             size_t size = kReplyBuffer);
// "@BDC PS\r\n" "ex36:", 17, values (reply offset 15 on), the name padded
// with spaces to 78 bytes when withName, ";\f".
Bytes DefaultMediaReply(const Bytes& values, const std::string& name, bool withName,
                        size_t size = kReplyBuffer);
// "@BDC PS\r\n" "ex36:", then first (not 17), 11 01 00 and "NA;\f" at 18.
Bytes NotAvailableDefaultMediaReply(unsigned char first = 0, size_t size = kReplyBuffer);

// Pads or cuts bytes to size with zeros.
Bytes Sized(Bytes bytes, size_t size);
// The bytes of text, without its terminating zero.
Bytes TextBytes(const std::string& text);

}  // namespace media_test
