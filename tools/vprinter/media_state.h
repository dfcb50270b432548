// What a printer keeps about its media: records, tables and ExpandParams by
// media number, update counters, the current bank, the default media list
// and cleaning values, seeded from the description and changed by the
// host's writes. The media commands of the command table read and write it.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/vprinter/bytes.h"

namespace vprinter {

struct MediaState {
    std::map<int, Bytes> records;  // from the model code on, as the host writes them
    std::map<int, Bytes> tables;   // the 224 table bytes
    std::map<int, unsigned> expandParams;
    std::map<int, unsigned> updateCounts;  // media 1 to 30
    std::vector<Bytes> defaultMedia;       // what follows 17 in an "ex" 36 11 reply
    std::map<int, uint32_t> cleaningValues;
    int bank = 1;                 // the description's "bank"; -1 answers "NA"
    uint8_t recordByte25 = 0x5A;  // the printer's own byte in a 59-byte record

    // Switches.
    bool neverStores = false;            // record writes are taken but not kept
    bool noExpandParam = false;          // ExpandParam reads answer "NA"
    unsigned bankChangesAfterReads = 0;  // a new bank shows after this many bank reads

    // What the printer was told to do.
    int pendingBank = -1;
    unsigned bankReadsSinceSelect = 0;
    std::vector<int> initialisedMedia;  // the media byte of each "EX" 1E
    unsigned preheats = 0;
    int buzzer = -1;  // last "EX" 02 byte

    picojson::value ToJson() const;
};

// Whether a description key belongs to the media state.
bool IsMediaStateKey(const std::string& key);
// Whether a description update names a media key, so that what the host
// wrote gives way to the new media state.
bool UpdateReseedsMedia(const picojson::object& changes);
// The media state from a description object's media keys; throws
// std::invalid_argument naming the offending key.
MediaState ParseMediaState(const picojson::object& description);

}  // namespace vprinter
