// A virtual printer's description: what it reports about itself, how it
// speaks and which faults it starts with. Read from a small JSON file.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/vprinter/bytes.h"
#include "tools/vprinter/family_state.h"
#include "tools/vprinter/fault_plan.h"
#include "tools/vprinter/media_state.h"
#include "tools/vprinter/network_settings.h"
#include "tools/vprinter/service_data.h"

namespace vprinter {

struct ChannelLimits {
    unsigned maxHostToPrinter = 4096;  // packet sizes the printer accepts at most
    unsigned maxPrinterToHost = 512;
    unsigned initialCredit = 1;  // credit granted with OpenChannel
    unsigned creditGrant = 8;    // credit granted per CreditRequest
};

struct PrinterDescription {
    std::string name;
    std::string deviceId;  // the IEEE 1284 device ID text, without its length prefix
    unsigned vendorId = 0;
    unsigned productId = 0;
    unsigned busNumber = 1;
    unsigned deviceAddress = 1;
    std::string serial;
    std::string firmware;
    std::string region;
    int statusState = 4;   // status byte (field 1)
    int statusError = -1;  // error byte (field 2), -1 leaves the field out
    std::vector<std::pair<uint8_t, Bytes>> statusFields;          // further fields in order
    std::vector<std::pair<std::string, std::string>> deviceInfo;  // "di" pairs beyond the ID's
    std::map<uint8_t, Bytes> pageData;  // non-packet "PI" information by kind
    // "pm" replies by parameter: 1 "@BDC PM", 2 paper sources, 3 extended
    std::map<uint8_t, Bytes> mediaReplies;
    int currentBank = 1;             // the "EX" 1C bank; -1 answers "NA"
    std::vector<uint8_t> allErrors;  // the "ex" 40 error list
    bool packetMode = true;          // false for printers whose CMD list has an "END4" entry
    bool unsolicitedStatus = false;  // plain-mode reads with nothing pending get a status reply
    bool exclusiveOpen = true;       // a second open answers EBUSY, as the usblp driver does
    ChannelLimits channels;
    std::vector<FaultRule> faults;
    // Canned replies by command key ("vi", "ex:40") or letters, sent as they
    // stand in place of the command table's answer: the one way to give a
    // printer odd or malformed replies.
    std::map<std::string, Bytes> replies;
    NetworkSettings network;  // used by the network face only
    picojson::object source;  // the JSON it was read from, for run-time updates
    // Media kept by the printer; shared so that replies may change it.
    std::shared_ptr<MediaState> media;
    // What the families beyond the base keep; shared like media.
    std::shared_ptr<FamilyState> family;
    // Service data and the read position, shared for the same reason.
    std::shared_ptr<ServiceDataState> serviceData;
};

// Throws std::invalid_argument with the offending key.
PrinterDescription ParseDescription(const picojson::value& value);

// Reads and parses a description file; throws std::invalid_argument.
PrinterDescription LoadDescription(const std::string& path);

// The device ID's key/value pairs in their order ("MFG", "ORVIK"), ...
std::vector<std::pair<std::string, std::string>> SplitDeviceId(const std::string& deviceId);

}  // namespace vprinter
