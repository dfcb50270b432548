// The known-printer list across runs: the save file an earlier process left
// loaded by the first bridge, searches merging it with what they find,
// a moved USB printer's re-check rebuilding the list, and the extra
// addresses of a search that found nothing. Over fake nodes and a fake
// network on a virtual clock; the save file sits at its fixed path, so the
// cases run in the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "comm/bridge/printer_library.h"
#include "comm/bridge/save_file.h"
#include "comm/bridge/search_printer.h"
#include "comm/lib/api.h"
#include "comm/lib/tests/fake_device.h"
#include "comm/lib/tests/fake_dot4_printer.h"
#include "comm/lib/tests/fake_network.h"
#include "comm/lib/tests/fake_remote_printer.h"
#include "comm/lib/tests/fake_system.h"
#include "formats/status_reply_light.h"
#include "foundation/tests/test_support.h"

namespace {

using commfakes::Bytes;
using commfakes::Concat;
using commfakes::ToBytes;
using OVLumo::ISearchPrinter;

std::vector<std::string> s_announced;

// Far above any search here.
constexpr unsigned int kHangBoundSeconds = 60;

void OnFound(std::vector<OVLumo::FoundPrinter>* printers) {
    for (const OVLumo::FoundPrinter& printer : *printers) {
        s_announced.push_back(printer.GetId().ToUtf8());
    }
}

_tagOVS_PRINTER_ NetworkRecord(const char* key, const char* address) {
    _tagOVS_PRINTER_ record;
    std::memset(&record, 0, sizeof(record));
    record.version = 1;
    record.capabilities = 1;
    record.kind = 0x42;
    std::strcpy(record.manufacturer, "ORVIK");
    std::strcpy(record.model, "QN-200");
    std::snprintf(record.key, sizeof(record.key), "%s", key);
    std::snprintf(record.address, sizeof(record.address), "%s", address);
    std::strcpy(record.mac, "02:6f:72:76:00:05");
    record.language = 10;
    record.tcpPort = 515;
    return record;
}

// A USB record as an earlier run saved it: node index and bus address.
_tagOVS_PRINTER_ UsbRecord(const char* key, unsigned int node, unsigned int address) {
    _tagOVS_PRINTER_ record = NetworkRecord(key, "USB");
    record.kind = 0x12;
    std::strcpy(record.model, "QX-410");
    record.mac[0] = 0;
    record.tcpPort = 0;
    record.usbDevice = OVS_USB_DEVICE{0x1111, 0x0100, 0x10000u + address, node, 0, 1};
    return record;
}

Bytes BytesOf(const std::vector<_tagOVS_PRINTER_>& records) {
    const unsigned char* start = reinterpret_cast<const unsigned char*>(records.data());
    return Bytes(start, start + records.size() * sizeof(_tagOVS_PRINTER_));
}

void WriteSaved(const Bytes& bytes) {
    std::ofstream(OVLumo::SAVE_FILE_PATH, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

Bytes ReadSaved() {
    std::ifstream file(OVLumo::SAVE_FILE_PATH, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<_tagOVS_PRINTER_> Listed() {
    std::lock_guard<std::mutex> lock(ISearchPrinter::s_listLock);
    return OVLumo::ovs_prirnter_list;
}

// "key@address", and the bus address for USB records, in list order.
std::vector<std::string> Described(const std::vector<_tagOVS_PRINTER_>& records) {
    std::vector<std::string> described;
    for (const _tagOVS_PRINTER_& record : records) {
        std::string text = std::string(record.key) + "@" + record.address;
        if ((record.kind & 0x10) != 0) {
            text += ":" + std::to_string(record.usbDevice.busAddress & 0xFFFF);
        }
        described.push_back(text);
    }
    return described;
}

// Whether the library is initialised now: a second initialisation is
// refused while it is, and one that succeeded is taken back.
bool LibraryInitialised() {
    OVS_SYSTEM_TABLE table = {};
    table.findCallback = ISearchPrinter::_linux_FindCallback;
    if (ovsInitLibrary(0x52, &table) == OVS_RC_ALREADY_INITIALIZED) {
        return true;
    }
    ovsReleaseLibrary();
    return false;
}

// A process's known printers start empty with no save file; every case
// leaves the library released, the list empty and no file behind.
class KnownPrintersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("ORVIK_SANDBOX"), nullptr) << "run through ctest (orvik-sandbox)";
        std::filesystem::create_directories(
            std::filesystem::path(OVLumo::SAVE_FILE_PATH).parent_path());
        std::filesystem::remove(OVLumo::SAVE_FILE_PATH);
        s_announced.clear();
    }
    void TearDown() override {
        ovsReleaseLibrary();
        std::lock_guard<std::mutex> lock(ISearchPrinter::s_listLock);
        OVLumo::ovs_prirnter_list.clear();
        std::filesystem::remove_all(OVLumo::SAVE_FILE_PATH);
    }
};

// The first bridge of a process finds its printer in the save file.
TEST_F(KnownPrintersTest, FirstBridgeLoadsTheSaveFile) {
    const std::vector<_tagOVS_PRINTER_> saved = {
        NetworkRecord("Alpha", "192.0.2.1"),
        NetworkRecord("Beta", "192.0.2.2"),
        // the same key again, as a printer that moved leaves it: kept
        NetworkRecord("Alpha", "192.0.2.9"),
    };
    Bytes bytes = BytesOf(saved);
    bytes.insert(bytes.end(), 100, 0x01);  // a partial record at the end
    WriteSaved(bytes);

    const OVLumo::IPrinterLibrary bridge{orvik::String("Alpha")};
    EXPECT_TRUE(bridge.IsNetwork());
    orvik::String text;
    ASSERT_EQ(bridge.GetIPAddress(text), 1);
    EXPECT_EQ(text.ToUtf8(), "192.0.2.1");
    ASSERT_EQ(bridge.GetModelName(text), 1);
    EXPECT_EQ(text.ToUtf8(), "ORVIK QN-200");
    EXPECT_EQ(BytesOf(Listed()), BytesOf(saved));
    EXPECT_TRUE(LibraryInitialised());

    // once the list holds records, later bridges read only the list
    WriteSaved(BytesOf({NetworkRecord("Gamma", "192.0.2.3")}));
    OVLumo::IPrinterLibrary later{orvik::String("Gamma")};
    EXPECT_EQ(later.Open(), 0u);
    EXPECT_EQ(BytesOf(Listed()), BytesOf(saved));
}

TEST_F(KnownPrintersTest, FirstBridgeWithoutUsableSaveFile) {
    enum class Saved { kNone, kEmptyFile, kDirectory, kFifo };
    struct Row {
        const char* name;
        Saved saved;
        bool initialised;  // whether loading initialised the library
    };
    const Row rows[] = {
        {"no save file: the library is left to the first search", Saved::kNone, false},
        {"an empty save file: nothing listed, the library initialised", Saved::kEmptyFile, true},
        {"a directory at the save path: read as no save file", Saved::kDirectory, false},
        {"a FIFO at the save path: read as no save file, never waited on", Saved::kFifo, false},
    };
    // a load that waits on the FIFO fails the test here
    const orvik_test::HangBound bound(kHangBoundSeconds);
    orvik_test::StreamCapture<char> log(std::clog);
    for (const Row& row : rows) {
        std::filesystem::remove_all(OVLumo::SAVE_FILE_PATH);
        if (row.saved == Saved::kEmptyFile) {
            WriteSaved({});
        } else if (row.saved == Saved::kDirectory) {
            std::filesystem::create_directory(OVLumo::SAVE_FILE_PATH);
        } else if (row.saved == Saved::kFifo) {
            ASSERT_EQ(mkfifo(OVLumo::SAVE_FILE_PATH, 0600), 0);
        }
        // every bridge tries the file while the list is empty
        for (int bridges = 0; bridges < 2; ++bridges) {
            OVLumo::IPrinterLibrary bridge{orvik::String("Alpha")};
            EXPECT_EQ(bridge.Open(), 0u) << row.name;
        }
        EXPECT_TRUE(ISearchPrinter::IsListEmpty()) << row.name;
        EXPECT_EQ(LibraryInitialised(), row.initialised) << row.name;
        ovsReleaseLibrary();
    }
    // the directory and the FIFO: one line for the path, however many tries
    EXPECT_EQ(orvik_test::CountOf(log.Text(),
                                  "file cannot be used: " + std::string(OVLumo::SAVE_FILE_PATH) +
                                      ": not a regular file"),
              1u)
        << log.Text();
}

// Searches over fake USB printers; the network answers nothing.
class KnownPrintersSearchTest : public KnownPrintersTest {
protected:
    KnownPrintersSearchTest() {
        OVS_SYSTEM_TABLE table = {};
        table.findCallback = ISearchPrinter::_linux_FindCallback;
        ovsInitLibrary(0x52, &table);
        system = std::make_unique<commfakes::FakeSystem>();
        network = std::make_unique<commfakes::FakeNetwork>(system.get());
    }
    ~KnownPrintersSearchTest() override {
        printers.clear();
        nodes.reset();
        network.reset();
        system.reset();
    }

    // A "QX-410" with the serial number on node index at a bus address.
    void AddPrinter(int index, int address, const std::string& serial) {
        commfakes::FakeNode& node = nodes->Add(index, 0x1111, 0x0100, 1, address);
        const std::string text = "MFG:ORVIK;MDL:QX-410;CMD:ZCMPL2;ELG:B14;";
        node.deviceId = Concat({{0, static_cast<unsigned char>(text.size() + 2)}, ToBytes(text)});
        printers.push_back(std::make_unique<commfakes::FakeDot4Printer>(node.device));
        const Bytes status = commfakes::StatusReply(
            {commfakes::StatusField(0x01, {4}), commfakes::StatusField(0x1F, ToBytes(serial))});
        printers.back()->onData = [status](unsigned char socket, const Bytes& payload) {
            return socket == 0x02 && payload.size() >= 2 && payload[0] == 's' ? status : Bytes();
        };
    }

    // Whether anything went to the address: a datagram or a connection.
    bool Contacted(const std::string& address) const {
        for (const commfakes::Datagram& sent : network->Sent()) {
            if (sent.address == address) {
                return true;
            }
        }
        for (int kind : {1, 2}) {
            for (int socket : network->Opened(kind)) {
                if (network->ConnectedTo(socket) == address) {
                    return true;
                }
            }
        }
        return false;
    }

    std::unique_ptr<commfakes::FakeSystem> system;
    std::unique_ptr<commfakes::FakeNetwork> network;
    std::unique_ptr<commfakes::FakeNodes> nodes = std::make_unique<commfakes::FakeNodes>();
    std::vector<std::unique_ptr<commfakes::FakeDot4Printer>> printers;
};

TEST_F(KnownPrintersSearchTest, SearchPutsWhatItFoundBeforeTheSavedPrinters) {
    AddPrinter(0, 4, "SN0001");
    AddPrinter(1, 5, "SN0002");
    // an earlier run's file: SN0002 was on another bus address then
    WriteSaved(BytesOf({NetworkRecord("Gamma", "192.0.2.3"), UsbRecord("QX-410SN0002", 1, 7),
                        NetworkRecord("Delta", "192.0.2.4")}));
    const std::vector<std::string> merged = {"QX-410SN0001@USB:4", "QX-410SN0002@USB:5",
                                             "Gamma@192.0.2.3", "Delta@192.0.2.4"};

    ASSERT_EQ(ISearchPrinter::Search(OnFound, {}), 0);
    EXPECT_EQ(s_announced, (std::vector<std::string>{"QX-410SN0001", "QX-410SN0002"}));
    const std::vector<_tagOVS_PRINTER_> listed = Listed();
    EXPECT_EQ(Described(listed), merged);
    EXPECT_EQ(ReadSaved(), BytesOf(listed));

    // a second search finds the same printers: each record is saved once
    ASSERT_EQ(ISearchPrinter::Search(OnFound, {}), 0);
    EXPECT_EQ(Described(Listed()), merged);
    EXPECT_EQ(ReadSaved(), BytesOf(listed));
    EXPECT_EQ(nodes->OpenHandles(), 0);
}

// Something other than a file at the save path: the search reads it as no
// file, never waits on it, lists what it found and leaves it as it is.
TEST_F(KnownPrintersSearchTest, ASaveFileThatCannotBeReadMergesNothing) {
    struct Row {
        const char* name;
        int (*plant)(const char* path);
        std::filesystem::file_type left;
    };
    const Row rows[] = {
        {"a directory", [](const char* path) { return mkdir(path, 0700); },
         std::filesystem::file_type::directory},
        {"a FIFO", [](const char* path) { return mkfifo(path, 0600); },
         std::filesystem::file_type::fifo},
    };
    AddPrinter(0, 4, "SN0001");
    // a search that waits on the FIFO fails the test here
    const orvik_test::HangBound bound(kHangBoundSeconds);
    for (const Row& row : rows) {
        std::filesystem::remove_all(OVLumo::SAVE_FILE_PATH);
        ASSERT_EQ(row.plant(OVLumo::SAVE_FILE_PATH), 0) << row.name;
        s_announced.clear();
        orvik_test::StreamCapture<char> log(std::clog);
        ASSERT_EQ(ISearchPrinter::Search(OnFound, {}), 0) << row.name;
        EXPECT_EQ(s_announced, (std::vector<std::string>{"QX-410SN0001"})) << row.name;
        EXPECT_EQ(Described(Listed()), (std::vector<std::string>{"QX-410SN0001@USB:4"}))
            << row.name;
        EXPECT_EQ(std::filesystem::symlink_status(OVLumo::SAVE_FILE_PATH).type(), row.left)
            << row.name;
        EXPECT_EQ(orvik_test::CountOf(log.Text(), "save file cannot be read, left unchanged: " +
                                                      std::string(OVLumo::SAVE_FILE_PATH) +
                                                      ": not a regular file"),
                  1u)
            << row.name << log.Text();
        EXPECT_EQ(nodes->OpenHandles(), 0) << row.name;
    }
}

// A save file that cannot be written (here its directory is gone): the
// search still lists what it found, and one line says why the file was not
// written.
TEST_F(KnownPrintersSearchTest, ASaveFileThatCannotBeWrittenIsLogged) {
    AddPrinter(0, 4, "SN0001");
    std::filesystem::remove_all(std::filesystem::path(OVLumo::SAVE_FILE_PATH).parent_path());
    orvik_test::StreamCapture<char> log(std::clog);
    ASSERT_EQ(ISearchPrinter::Search(OnFound, {}), 0);
    EXPECT_EQ(Described(Listed()), (std::vector<std::string>{"QX-410SN0001@USB:4"}));
    EXPECT_EQ(orvik_test::CountOf(log.Text(), "save file cannot be written, left unchanged: " +
                                                  std::string(OVLumo::SAVE_FILE_PATH) +
                                                  ": No such file or directory"),
              1u)
        << log.Text();
    EXPECT_FALSE(std::filesystem::exists(OVLumo::SAVE_FILE_PATH));
}

// A save file that is there but cannot be read (an I/O error): the search
// lists what it found, logs, and leaves the file as it is, for the printers
// only the file holds.
TEST_F(KnownPrintersSearchTest, ASaveFileWhoseReadFailsIsLeftAsItIs) {
    AddPrinter(0, 4, "SN0001");
    ASSERT_EQ(symlink("/proc/self/mem", OVLumo::SAVE_FILE_PATH), 0);
    orvik_test::StreamCapture<char> log(std::clog);
    ASSERT_EQ(ISearchPrinter::Search(OnFound, {}), 0);
    EXPECT_EQ(s_announced, (std::vector<std::string>{"QX-410SN0001"}));
    EXPECT_EQ(Described(Listed()), (std::vector<std::string>{"QX-410SN0001@USB:4"}));
    ASSERT_TRUE(std::filesystem::is_symlink(OVLumo::SAVE_FILE_PATH));
    EXPECT_EQ(std::filesystem::read_symlink(OVLumo::SAVE_FILE_PATH), "/proc/self/mem");
    EXPECT_NE(log.Text().find("save file cannot be read, left unchanged"), std::string::npos)
        << log.Text();
    EXPECT_EQ(nodes->OpenHandles(), 0);
}

// With no descriptor to spare every node open fails: the search finds
// nothing, as if no printer were there, and one line per search tells why.
TEST_F(KnownPrintersSearchTest, ASearchOutOfDescriptorsSaysSoOncePerSearch) {
    AddPrinter(0, 4, "SN0001");
    AddPrinter(1, 5, "SN0002");
    nodes->Node(0).openError = EMFILE;
    nodes->Node(1).openError = ENFILE;
    orvik_test::StreamCapture<char> log(std::clog);
    for (int search = 1; search <= 2; ++search) {
        EXPECT_EQ(ISearchPrinter::Search(OnFound, {}), -1) << search;
        EXPECT_EQ(orvik_test::CountOf(log.Text(), " cannot be opened: "), search) << log.Text();
    }
    EXPECT_TRUE(s_announced.empty());
    EXPECT_EQ(orvik_test::CountOf(log.Text(), "/dev/usb/lp0 cannot be opened: Too many open files"),
              2)
        << log.Text();
}

// Unplugged and plugged in again since the search: the bridge's re-check
// finds it at its new address, and the list is rebuilt from the re-search
// with the other known printers behind.
TEST_F(KnownPrintersSearchTest, RecheckOfAMovedPrinterRebuildsTheList) {
    AddPrinter(0, 4, "SN0001");
    AddPrinter(1, 5, "SN0002");
    WriteSaved(BytesOf({NetworkRecord("Gamma", "192.0.2.3")}));
    ASSERT_EQ(ISearchPrinter::Search(OnFound, {}), 0);
    ASSERT_EQ(
        Described(Listed()),
        (std::vector<std::string>{"QX-410SN0001@USB:4", "QX-410SN0002@USB:5", "Gamma@192.0.2.3"}));
    {
        OvsLibraryLock lock;
        nodes->Node(1).address = 9;
    }
    const Bytes saved = ReadSaved();

    OVLumo::IPrinterLibrary bridge{orvik::String("QX-410SN0002")};
    ASSERT_EQ(bridge.Open(), 1);
    StatusReplyLight status;
    ASSERT_TRUE(bridge.GetStatus(status));
    EXPECT_EQ(status.GetStatus(), 4);
    EXPECT_EQ(
        Described(Listed()),
        (std::vector<std::string>{"QX-410SN0001@USB:4", "QX-410SN0002@USB:9", "Gamma@192.0.2.3"}));
    // the file changes at the next search only
    EXPECT_EQ(ReadSaved(), saved);
    bridge.Close();
    EXPECT_EQ(nodes->OpenHandles(), 0);
}

// Extra addresses are asked after a search that found printers, and only then.
TEST_F(KnownPrintersSearchTest, ExtraAddressesOnlyAfterASuccessfulSearch) {
    const std::vector<orvik::String> fields = {orvik::String("1"), orvik::String("DiscoverPrinter"),
                                               orvik::String("192.0.2.7")};
    // nothing found: no address asked, no file read or written
    const Bytes saved = BytesOf({NetworkRecord("Gamma", "192.0.2.3")});
    WriteSaved(saved);
    EXPECT_EQ(ISearchPrinter::Search(OnFound, fields), -1);
    EXPECT_FALSE(Contacted("192.0.2.7"));
    EXPECT_TRUE(ISearchPrinter::IsListEmpty());
    EXPECT_EQ(ReadSaved(), saved);

    AddPrinter(0, 4, "SN0001");
    EXPECT_EQ(ISearchPrinter::Search(OnFound, fields), 0);
    EXPECT_TRUE(Contacted("192.0.2.7"));
    EXPECT_EQ(Described(Listed()),
              (std::vector<std::string>{"QX-410SN0001@USB:4", "Gamma@192.0.2.3"}));
}

}  // namespace
