// StatusReply, the full status reply holder: an index of the reply's fields,
// the values printer control adds after reading it, the state shown to
// clients, change detection, and the readers of every field the system uses.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "formats/istatus_reply.h"
#include "formats/status_reply_records.h"

// Readers are const and change nothing but the cached warnings and state.
// Unless said otherwise they give 0, or -1 when there is no reply or the field
// is absent or shorter than the reader needs; outputs are cleared first.
// Ink, tank and part flags use the all-error list, so printer control sets it
// before they are read.
class StatusReply : public IStatusReply {
public:
    StatusReply() = default;
    ~StatusReply() override;

    int SetReply(const unsigned short* reply, size_t received) override;
    int SetReply(const IStatusReply& other) override;
    int GetStatus() const override;
    int GetError() const override;
    // Field 31, or field 64 when 31 is absent or empty.
    int GetSerialNumber(std::string& out) const override;

    // Takes the other's bytes and, when that succeeds, its bank, errors,
    // state, attributes, region, remaining time to cleaning and ink slots
    // (not its warnings, current cleaning time or cleaning notice). Always 1.
    virtual int CopyFrom(const StatusReply& other);
    // Rebuilds the field index; a later field with a code replaces an earlier.
    virtual void IndexFields();

    // Ink records of field 15: whole records after the record-size byte.
    virtual int GetInkCount() const;
    // Fills inks (passed empty) with the records and their unit-state flags;
    // the count, or -1 (also for a record size of 0).
    virtual int GetInkInfo(std::vector<InkInfo_t>& inks) const;
    virtual bool IsPWEnabled() const;
    // 1 or 2.
    virtual int GetHeadMode() const;
    virtual bool IsBlowerEnabled() const;
    // One maintenance-tank record per byte of field 13, appended.
    virtual int GetMtRemain(std::vector<RemainInfo_t>& tanks) const;
    // Field 25's name from byte 5 to its first zero byte; "" for no job.
    virtual int GetJobName(std::string& name) const;
    virtual bool HasJobName() const;
    // False for a null name, no job name or an empty one.
    virtual bool IsJobName(const char* name) const;
    // Field 39's byte, or -1.
    virtual int GetInkSelect() const;
    virtual int GetPaperPath(int& first, int& second) const;
    // Field 12's 16-bit value; 0 when absent.
    virtual int GetOperationTime() const;
    virtual int GetReplaceCartInfo(unsigned short& info) const;
    // Field 19's byte, or -1.
    virtual int GetCancelCode() const;
    // Field 33: unit byte, then at most four amount bytes (little-endian).
    virtual int GetPaperRemain(int& unit, int& amount) const;
    // Field 73, as field 33 but needing at least 3 bytes.
    virtual int GetMediaAmountUsed(int& unit, int& amount) const;
    // Field 44's 16-bit value, or -1.
    virtual int GetPaperWidth() const;
    virtual int GetPaperType(int& kind, int& number) const;
    // Field 46: the unit and three heaters; needs 10 bytes.
    virtual int GetHeaterInfo(int& unit, std::vector<HeaterInfo_t>& heaters) const;
    // Field 67: parts becomes one record.
    virtual int GetMainteParts(std::vector<RemainInfo_t>& parts) const;

    virtual const std::vector<int>& GetAllErrors() const;
    virtual void SetAllErrors(const std::vector<int>& errors);
    virtual int GetCurrentBank() const;
    virtual void SetCurrentBank(int bank);
    // The state shown to clients, derived once per reply; -1 without a
    // status field. A value set by SetState is returned unchanged.
    virtual int GetState() const;
    virtual void SetState(int value);
    virtual int GetAttributes() const;
    virtual void SetAttributes(int value);
    virtual void SetRegion(const std::string& value);
    virtual std::string GetRegion() const;
    // 0, or -1 without a reply.
    virtual int GetCleaningInfo(CleaningInfo_t& info) const;
    virtual void SetRemainingTimeToCleaning(int minutes);
    virtual void SetCurrentCleaningTime(int seconds);
    // Whether a client would see no change between the two holders.
    virtual bool IsEqual(const StatusReply& other) const;
    virtual bool IsDifferent(const StatusReply& other) const;
    // The colour number shown to clients for a printer colour code.
    virtual int ConvertInkColor(int code) const;
    virtual void SetInkSlotInfo(const InkSlotInfo& value);
    virtual const InkSlotInfo& GetInkSlotInfo() const;
    // From 4 bytes at the pointer, read as a native int.
    virtual void SetCleaningNoticeTimeRaw(const void* bytes);
    virtual void SetCleaningNoticeLengthRaw(const void* bytes);
    virtual void SetCleaningNoticeTime(int value);
    virtual void SetCleaningNoticeLength(int value);
    virtual const int& GetCleaningNoticeTime() const;
    virtual const int& GetCleaningNoticeLength() const;
    // Bit (0 to 8) of field 40's byte at byteIndex, counted from 1; false
    // when either is out of range or the field is absent.
    virtual bool GetPrinterInfo2Bit(int byteIndex, int bit) const;

    // True when the printer reports only this error: the all-error list is
    // empty and the error byte is code, or the list is exactly {code}.
    bool IsOnlyError(int code) const;
    // Field 4's warning codes; -1 when field 4 is absent (output untouched).
    int GetWarnings(std::vector<int>& out) const;
    int GetWarnings(std::vector<double>& out) const;
    // Field 25's bytes.
    int GetJobNameField(std::vector<unsigned char>& out) const;

    // Generic getters by field code; -1 without a reply or without the field.
    // A byte needs 1 data byte and a word 2, else the field counts as absent.
    int GetFieldByte(int code, unsigned char& out) const;
    int GetFieldBytes(int code, std::vector<unsigned char>& out) const;
    int GetFieldWord(int code, unsigned short& out) const;
    int GetFieldValues(int code, std::vector<int>& out) const;

private:
    // The field's data and length; false without a reply or the field.
    bool FindData(int code, const unsigned char*& data, int& size) const;
    // The field's bytes into out, one element each; -1 as FindData fails.
    template <class Value>
    int CopyFieldData(int code, std::vector<Value>& out) const;
    // Forgets what was derived from the previous reply.
    void ResetDerived();
    int DeriveState() const;
    int ReadPaperAmount(int code, int minimum, int& unit, int& amount) const;
    bool ReadWarnings() const;

    std::map<int, const unsigned char*> index;
    int currentBank = -1;
    std::vector<int> allErrors;
    mutable std::vector<int> warnings;
    mutable int state = -1;
    int attributes = 0;
    std::string region;
    int remainingTimeToCleaning = 0;
    int currentCleaningTime = 0;
    InkSlotInfo inkSlotInfo;
    CleaningNoticeInfo_t cleaningNoticeInfo;
};
