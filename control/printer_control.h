// OVLumo::PrinterControl: the control object of one printer, the only way
// the rest of the process talks to a printer, with the per-printer cache
// that outlives it. An object holds its printer's mutex from construction to
// destruction, so at most one exists per printer at a time.
#pragma once

#include <picojson.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comm/bridge/printer_command.h"
#include "comm/bridge/printer_library.h"
#include "control/printer_lock_checker.h"
#include "foundation/ov_ptr.h"
#include "foundation/text.h"

class CModelDependentInfo;
class IStatusReply;
class MediaSettings;
class StatusReply;

namespace OVLumo {

struct ServiceDataPage;

class PrinterControl {
public:
    // Attribute bits: kept per object, copied into status replies.
    static const int ATTRIBUTE_TCPIP = 0x001;
    static const int ATTRIBUTE_USB = 0x002;
    static const int ATTRIBUTE_WINDOWS = 0x004;
    static const int ATTRIBUTE_MAC = 0x008;
    static const int ATTRIBUTE_MONITORING = 0x010;
    static const int ATTRIBUTE_SUPPRESS_COMMUNICATION = 0x020;
    static const int ATTRIBUTE_HAS_DEFAULT_MEDIA = 0x040;
    static const int ATTRIBUTE_ADVANCED_MEDIA_SETTINGS = 0x080;
    static const int ATTRIBUTE_LINUX = 0x100;

    // Writes a status reply as the JSON "status" object; 0 on success.
    typedef long (*Status2JsonFunc)(const StatusReply& reply, picojson::object& out);

    // How one item of a status-sheet category is decoded.
    struct StatusSheetItemDefinition_t {
        unsigned char key;
        int type;   // 0 text, 1 unsigned integer, 2 date and time, 3 IPv4 address, 4 bit list
        int count;  // values; 0 or less: from the item's length
        int size;   // bytes per value; 0: from the item's length
    };
    struct StatusSheetCategoryDefinition_t {
        unsigned char category;
        std::vector<StatusSheetItemDefinition_t> items;
    };

    // Selects the constructors that leave the connection closed.
    struct DeferOpen {};
    static const DeferOpen defer_open;

    // The cache of one printer, kept for the life of the process. None of
    // its operations locks: callers hold the mutex through a control object.
    class PrinterControlInfo {
    public:
        // Refers to name, which must outlive the entry: the registry's own
        // key, so that a key, which may be megabytes long, is held once.
        explicit PrinterControlInfo(const orvik::String& name) : name(name) {}
        PrinterControlInfo(const PrinterControlInfo&) = delete;
        PrinterControlInfo& operator=(const PrinterControlInfo&) = delete;
        virtual ~PrinterControlInfo() = default;

        std::mutex& GetMutex() { return mutex; }
        const orvik::String& GetName() const { return name; }

        const orvik::String& GetSerialNumber() const { return serialNumber; }
        void SetSerialNumber(const orvik::String& value) { serialNumber = value; }
        void ClearSerialNumber() { serialNumber.clear(); }
        const orvik::String& GetModelName() const { return modelName; }
        void SetModelName(const orvik::String& value) { modelName = value; }
        const orvik::String& GetIPAddress() const { return ipAddress; }
        void SetIPAddress(const orvik::String& value) { ipAddress = value; }
        bool HasDefaultMedia() const { return hasDefaultMedia; }
        void SetHasDefaultMedia(bool value) { hasDefaultMedia = value; }
        const orvik::String& GetRegionID() const { return regionId; }
        void SetRegionID(const orvik::String& value) { regionId = value; }
        bool IsAdvancedMediaSettings() const { return advancedMediaSettings; }
        void SetAdvancedMediaSettings(bool value) { advancedMediaSettings = value; }
        bool IsMultipleHeadCleaning() const { return multipleHeadCleaning; }
        void SetMultipleHeadCleaning(bool value) { multipleHeadCleaning = value; }
        void SetModelDependentInfo(CModelDependentInfo* value) { modelInfo = value; }
        CModelDependentInfo* GetModelDependentInfo() const { return modelInfo; }
        // Whether the model allows three-layer media in the cached region;
        // false while no model entry is set.
        bool IsThreeLayersMediaPrint() const;

        // The cached counter of the media number, or -1.
        int GetMediaUpdatedCount(int mediaNumber) const {
            const auto found = mediaUpdatedCounts.find(mediaNumber);
            return found == mediaUpdatedCounts.end() ? -1 : found->second;
        }
        void SetMediaUpdatedCount(int mediaNumber, int count) {
            mediaUpdatedCounts[mediaNumber] = count;
        }
        bool HasMediaUpdatedCounts() const { return GetMediaUpdatedCount(1) >= 0; }
        void ClearMediaInfo() {
            mediaUpdatedCounts.clear();
            regionId.clear();
        }
        // Forgets what the printer told; the name and the three flags stay.
        void Reset() {
            ClearMediaInfo();
            serialNumber.clear();
            modelName.clear();
            ipAddress.clear();
            modelInfo = nullptr;
        }

    private:
        std::mutex mutex;
        const orvik::String& name;
        orvik::String serialNumber;
        orvik::String modelName;
        std::map<int, int> mediaUpdatedCounts;
        orvik::String ipAddress;
        bool hasDefaultMedia = false;
        orvik::String regionId;
        bool advancedMediaSettings = false;
        bool multipleHeadCleaning = false;
        CModelDependentInfo* modelInfo = nullptr;
    };

    // Locks the key's mutex (waiting for any other object of the printer),
    // opens the connection, then computes the attributes. Raises what
    // GetInfo raises; the mutex is free again when a constructor raises.
    explicit PrinterControl(const orvik::String& key);
    // The same without opening: Open does that later.
    PrinterControl(const orvik::String& key, const DeferOpen&);
    PrinterControl(const PrinterControl&) = delete;
    PrinterControl& operator=(const PrinterControl&) = delete;
    // Closes the channels, drops the cross-process lock, frees the mutex.
    virtual ~PrinterControl();

    // The virtual operations, in their fixed order. Codes: 0 success, 27
    // invalid parameter, 28 no status or reply, 29 reply of unexpected form,
    // 30 printer busy, 33 not open (36 when the USB node was busy), 34 not
    // supported by the family.
    virtual bool Open();
    virtual void ResetInfo();
    virtual int GetMediaCount();
    virtual unsigned char GetModelCode() = 0;
    virtual long SendPrintfile(const orvik::String& jobName, int copies,
                               const orvik::String& filePath, int pages);
    virtual long GetStatusJSON(picojson::object& out);
    virtual long ReadStatus(IStatusReply& reply);
    virtual long GetStatus(StatusReply& reply);
    virtual void SetStatus2JsonFunc(const orvik::String& key, Status2JsonFunc function);
    virtual long GetAllError(std::vector<int>& errors);
    virtual long PrintNozzleCheck(int pattern);
    virtual long NozzleCheck(int pattern);
    virtual long HeadCleaning(int target, int type);
    virtual long MultipleHeadCleaning(const picojson::object& settings);
    virtual long CirculateInkCartridge();
    virtual long GetCleaningValue(int id, int& value);
    virtual long GetCurrentBankNo(int& bank);
    virtual long SetCurrentBankNo(int bank);
    virtual long WriteMedia(const picojson::object& media, std::vector<unsigned char>& record,
                            bool withChecks);
    virtual long SetMedia(const picojson::object& media, picojson::object& out);
    virtual long GetMediaRecord(int mediaNumber, picojson::object& out,
                                std::vector<unsigned char>* record, bool withChecks);
    virtual long GetMediaTable(int mediaNumber, picojson::object& out, bool withChecks);
    virtual long GetMedia(int mediaNumber, picojson::object& out,
                          std::vector<unsigned char>* record, bool withChecks);
    virtual long InitMedia(int mediaNumber);
    virtual long SetPaperFeedCorrection(int mediaNumber, int expectedValue, int actualValue);
    virtual long GetExpandParam(int mediaNumber, std::vector<unsigned char>& bytes,
                                bool withChecks);
    virtual long SetExpandParam(const picojson::object& media, bool sendWithChecks,
                                std::vector<unsigned char>* bytes);
    virtual long PreheatHeater();
    virtual long SetBuzzer(bool on);
    virtual long GetMediaUpdatedCounts(std::vector<int>& counts);
    virtual long GetFirmVersion(orvik::String& out);
    virtual long GetModelName(orvik::String& out);
    virtual bool GetIPAddress(orvik::String& out);
    virtual bool UpdateIPAddress(orvik::String& out);
    virtual bool IsSupportedFirmware(const orvik::String& firmware);
    // Firmware versions that begin with an entry are unsupported (UTF-8).
    virtual void GetUnsupportedFirmwareList(std::vector<std::string>& list);
    virtual long GetServiceDataFile(const orvik::String& path);
    virtual long GetServiceDataBase64(int offset, int& length, int& total, std::string& out);
    virtual long GetAllDefaultMediaSettings(std::vector<picojson::value>& out);
    virtual const orvik::String& GetSerialNumber();
    virtual int UpdateAttributes();
    virtual bool Flush();
    virtual long GetDeviceInfo(std::map<orvik::String, orvik::String>& out);
    virtual long GetDeviceInfoValue(const orvik::String& key, orvik::String& out);
    virtual const orvik::String& GetRegionID();
    virtual void ClearRegionID();
    virtual void UpdateAdvancedMediaSettings(const orvik::String& firmware);
    virtual bool IsAdvancedMediaSettingsSupported(const orvik::String& firmware);
    virtual void GetFirmVersionJSON(const orvik::String& firmware, picojson::object& out);
    virtual void UpdateMultipleHeadCleaning(const orvik::String& firmware);
    virtual bool IsMultipleHeadCleaningSupported(const orvik::String& firmware);
    virtual MediaSettings& GetMediaSettings() = 0;
    virtual long ResetMediaAmountUsed();
    virtual std::vector<StatusSheetCategoryDefinition_t>& GetStatusSheetCategoryDefinitions();
    virtual long GetStatusSheetInfo(std::vector<picojson::value>& out, int category);
    virtual long CheckReady();
    virtual long CheckCanPrint();
    virtual long CheckSpoolerJob();
    virtual long SendResetCommand();
    virtual long Send(const PrinterCommand& command);
    virtual long SendReceive(const PrinterCommand& command, std::vector<unsigned char>& reply);
    virtual long SendWithoutCheck(const PrinterCommand& command);
    virtual long SendReceiveWithoutCheck(const PrinterCommand& command,
                                         std::vector<unsigned char>& reply);
    virtual long SendNoReply(const PrinterCommand& command);
    // received, when given, gets how many reply bytes the printer sent.
    virtual bool SendReceiveRaw(const PrinterCommand& command, unsigned char* reply, int size,
                                int* received = nullptr);
    virtual long GetMediaBytes(int mediaNumber, std::vector<unsigned char>& reply, int dataType,
                               bool withChecks);
    virtual long GetExpandParamJSON(int mediaNumber, picojson::object& out, bool withChecks);
    virtual bool IsPortInUse();
    virtual long GetStatusSheetCategory(const StatusSheetCategoryDefinition_t& definition,
                                        picojson::object& out);
    virtual long DecodeStatusSheetItem(const unsigned char* item,
                                       const StatusSheetCategoryDefinition_t& definition,
                                       picojson::object& out, int& consumed);

    // 36 when the last open found the USB device node busy, else 33.
    long GetNotOpenError();
    PrinterControlInfo* GetPrinterControlInfo() const { return info; }
    int GetAttributes() const { return attributes; }
    void SetAttribute(int bits) { attributes |= bits; }
    void ClearAttribute(int bits) { attributes &= ~bits; }
    // "status" and "attributes" for a status made up without a reply.
    long MakeStatusJSON(int status, picojson::object& out);

    // The key's cache entry, made on first use. Takes s_locksLock (leaf).
    // Raises RESULT_OUT_OF_MEMORY or RESULT_UNEXPECTED_EXCEPTION.
    static PrinterControlInfo* GetInfo(const orvik::String& key);
    static void ReleaseLibrary();
    static long Test();
    // Library codes of the spooler path as result codes.
    static long ConvertLibraryError(long code);
    // The pass-through of a command given as text: two command letters, then
    // hexadecimal pairs. Modes: 0 checked send, 1 with reply, 2 raw without
    // reply, 3 raw with reply; "reply" receives the reply in hexadecimal.
    static long SendAnyCommand(PrinterControl& control, const orvik::String& text, int mode,
                               bool setWaitReply, picojson::object& result);
    // The registered converter of the key, else Status2JSON. The registry
    // lock is not held while converting.
    static long ConvertStatus2JSON(const orvik::String& key, const StatusReply& reply,
                                   picojson::object& out);
    static long Status2JSON(const StatusReply& reply, picojson::object& out);
    static void MakeUnitStateJSON(int state, picojson::object& out);
    static void MakeAttributesJSON(int bits, picojson::object& out);

protected:
    bool open;
    IPrinterLibrary library;
    PrinterControlInfo* info;

    // The wait-reply flag of commands to this printer: 1 unless its firmware
    // is unsupported or unreadable.
    int GetWaitReplyFlag();
    // One service-data page: the request into a fresh zero-filled reply
    // buffer, then the page read from what the printer sent (0 or 29).
    long ReadServiceDataPage(const PrinterCommand& request, std::vector<unsigned char>& reply,
                             ServiceDataPage& page);

private:
    // Shared by both constructors once the mutex is held.
    void Construct(bool openNow);

    std::unique_lock<std::mutex> lock;
    int attributes;
    ovstd::ov_ptr<PrinterLockChecker> lockChecker;

    static std::map<orvik::String, ovstd::ov_ptr<PrinterControlInfo>> s_printerInfos;
    static std::map<orvik::String, Status2JsonFunc> s_status2JsonFunc;
    static std::mutex s_locksLock;
};

}  // namespace OVLumo
