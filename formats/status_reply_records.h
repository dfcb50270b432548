// Records that the readers of a printer status reply fill, and the unit-state
// flags of ink, maintenance-tank and maintenance-part records.
#pragma once

#include <climits>
#include <vector>

// Unit-state flags; a record whose flags are 0 is normal. Their JSON names are
// the UnitStateDefine keys.
namespace UnitState {
constexpr int NEAR_END = 0x01;
constexpr int END = 0x02;
constexpr int UNLOCK = 0x04;
constexpr int UNKNOWN = 0x08;
constexpr int ERROR = 0x10;
constexpr int CLEANING = 0x20;
}  // namespace UnitState

// One ink. remain is an amount or one of the letters 'i', 'n', 'r', 'w'.
struct InkInfo_t {
    int type = 0;
    int color = 0;
    int remain = 0;
    int capacity = 0;
    int reserved = 0;
    int state = 0;  // unit-state flags
};

// One maintenance tank or maintenance part.
struct RemainInfo_t {
    int remain = 0;
    int state = 0;  // unit-state flags
};

// One heater; heaterState is 0 to 3.
struct HeaterInfo_t {
    int settingTemp = 0;
    int currentTemp = 0;
    int heaterState = 0;
};

struct CleaningInfo_t {
    int operationTime = 0;
    int remainingTimeToCleaning = 0;  // minutes
    int current = 0;                  // seconds
};

bool operator==(const CleaningInfo_t& left, const CleaningInfo_t& right);
bool operator!=(const CleaningInfo_t& left, const CleaningInfo_t& right);

// Ink-slot details that some printer families query separately.
struct InkSlotInfo {
    struct Slot {
        unsigned char color = 0;
        unsigned char slotState = 0;
        unsigned char chargeState = 0;
        unsigned char reserveInfo = 0;
        unsigned char remain = 0;
        unsigned char leverOpen = 0;
        unsigned char chargeLevel = 0;
        unsigned char inkEnd = 0;
    };

    unsigned char commonInfo[4] = {0, 0, 0, 0};
    std::vector<Slot> slotInfo;

    // True when no slot is held.
    bool IsEmpty() const { return slotInfo.empty(); }
};

bool operator==(const InkSlotInfo::Slot& left, const InkSlotInfo::Slot& right);
bool operator==(const InkSlotInfo& left, const InkSlotInfo& right);
bool operator!=(const InkSlotInfo& left, const InkSlotInfo& right);

// INT_MAX in a member means that member was not read.
struct CleaningNoticeInfo_t {
    int noticeTime = INT_MAX;
    int noticeLength = INT_MAX;
};
