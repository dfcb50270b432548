// The model database read from the install directory's model_info.json.
// Runs inside the sandbox, where that directory is a private overlay.
#include "formats/model_dependent_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json_parse.h"
#include "foundation/tests/test_support.h"

namespace {

// The directory and the file are spelled out separately, so a change to one has to be made in
// both. The path that the loader logs has a double slash before the file name, so a log check
// cannot use FILE_PATH.
const char* const DIRECTORY = "/usr/sbin/OrvikQuillon/bin";
const char* const FILE_PATH = "/usr/sbin/OrvikQuillon/bin/model_info.json";

using orvik_test::CountOf;

// The database under test is process-wide state reached through static calls, so the fixture
// resets it on both sides of a test. A test then plants a file or a string, looks models up, and
// compares the entry pointers, the region answers and the captured log.
class ModelDependentInfoTest : public testing::Test {
protected:
    // A failed assertion here is fatal, so the test body is skipped and nothing below touches the
    // directory. After it the state is known: the directory exists, no file stands at FILE_PATH
    // and no entries are held, so the first lookup has to read.
    void SetUp() override {
        // The install directory is the real one: never write it outside.
        ASSERT_NE(nullptr, std::getenv("ORVIK_SANDBOX")) << "run through tools/sandbox";
        std::filesystem::create_directories(DIRECTORY);
        std::filesystem::remove(FILE_PATH);
        CModelDependentInfo::Unload();
    }

    void TearDown() override { CModelDependentInfo::Unload(); }

    // Replaces the whole file, and the stream closes on return, so a lookup right after it sees
    // the full text. It does not unload: entries already held go on answering until Unload is
    // called.
    static void WriteDatabase(const std::string& text) {
        std::ofstream file(FILE_PATH, std::ios::binary | std::ios::trunc);
        file << text;
    }

    // Looks the model up with the log captured into log.
    static CModelDependentInfo* Get(const std::string& model, std::string& log) {
        // The capture covers the stderr of the whole process and cannot be nested, so Get must not
        // be called while a test has its own capture open. The log is overwritten by each call,
        // and a count made on it concerns the latest lookup alone.
        testing::internal::CaptureStderr();
        CModelDependentInfo* entry = CModelDependentInfo::Get(model);
        log = testing::internal::GetCapturedStderr();
        return entry;
    }
};

TEST_F(ModelDependentInfoTest, MissingFileIsTriedAgainOnEveryLookup) {
    std::string log;
    CModelDependentInfo* first = Get("ORVIK R100", log);
    EXPECT_EQ(1, CountOf(log, "file open error."));
    EXPECT_EQ(1, CountOf(log, "\tLoad:"));
    // The failed load left nothing held, so this lookup opens the file again and logs again. Both
    // lookups return the same non-null fallback entry, which callers can query without a null
    // check.
    CModelDependentInfo* second = Get("ORVIK R100", log);
    EXPECT_EQ(1, CountOf(log, "file open error."));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first->IsAvailable3LayersMedia(""));

    // the file turns up later
    WriteDatabase(R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100",
                      "Available3LayersMediaRID": ["03"]}]})");
    // No Unload is needed here: with nothing held yet, the lookup reads the file that has just
    // appeared and returns a real entry in place of the fallback.
    CModelDependentInfo* loaded = Get("ORVIK R100", log);
    EXPECT_EQ("", log);
    EXPECT_NE(first, loaded);
    EXPECT_TRUE(loaded->IsAvailable3LayersMedia("03"));
}

// What stands at the file's name decides whether it is read: a regular file,
// also through a link, is; a FIFO or a directory is a file that cannot be
// used, never waited on, and its path is logged once however often it is
// tried; a missing file only gives the usual line.
TEST_F(ModelDependentInfoTest, OnlyARegularFileIsRead) {
    const std::string database = std::string(DIRECTORY) + "/elsewhere.json";
    orvik_test::WriteText(database, R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100",
                                        "Available3LayersMediaRID": ["03"]}]})");
    enum class Planted { kLink, kFifo, kDirectory, kDanglingLink };
    struct Row {
        const char* name;
        Planted planted;
        bool read;
    };
    const Row rows[] = {
        {"a link to a database", Planted::kLink, true},
        {"a FIFO", Planted::kFifo, false},
        {"a directory", Planted::kDirectory, false},
        {"a dangling link", Planted::kDanglingLink, false},
    };
    // a load that waits on the FIFO fails the test here
    const orvik_test::HangBound bound(20);
    std::string logs;
    for (const Row& row : rows) {
        CModelDependentInfo::Unload();
        // The row before may have left a link, a FIFO or a directory. remove_all takes away a link
        // itself and not its target, so the database outside FILE_PATH survives the first row.
        std::filesystem::remove_all(FILE_PATH);
        switch (row.planted) {
            case Planted::kLink:
                std::filesystem::create_symlink(database, FILE_PATH);
                break;
            case Planted::kFifo:
                ASSERT_EQ(0, mkfifo(FILE_PATH, 0600));
                break;
            case Planted::kDirectory:
                std::filesystem::create_directory(FILE_PATH);
                break;
            case Planted::kDanglingLink:
                std::filesystem::create_symlink(std::string(DIRECTORY) + "/absent", FILE_PATH);
                break;
        }
        // For the link, the second lookup is answered from the entries held. For the other rows
        // nothing was loaded, so it tries the file again and logs the open error a second time.
        for (int lookups = 0; lookups < 2; ++lookups) {
            std::string log;
            const CModelDependentInfo* entry = Get("ORVIK R100", log);
            EXPECT_EQ(row.read, entry->IsAvailable3LayersMedia("03")) << row.name;
            EXPECT_EQ(row.read ? 0 : 1, CountOf(log, "file open error.")) << row.name;
            logs += log;
        }
    }
    std::filesystem::remove_all(FILE_PATH);
    // the FIFO and the directory: one line with the path as it is opened
    EXPECT_EQ(1, CountOf(logs,
                         "file cannot be used: /usr/sbin/OrvikQuillon/bin//model_info.json: "
                         "not a regular file"))
        << logs;
    // The FIFO and the directory are tried twice each, four failures for one line. Unload runs
    // between the rows, so the memory of having logged the path must outlive it. The count without
    // the path also shows that the dangling link adds no such line.
    EXPECT_EQ(1, CountOf(logs, "file cannot be used: ")) << logs;
}

TEST_F(ModelDependentInfoTest, LooksModelsUpByExactName) {
    // Unknown keys such as Version and Note are skipped without a log line, and so are elements
    // whose device id is empty or absent.
    WriteDatabase(R"({"Version": 2, "ModelDependentInfo": [
        {"DeviceID": "ORVIK R100", "Available3LayersMediaRID": ["03", "11"], "Note": "x"},
        {"DeviceID": "ORVIK R200"},
        {"DeviceID": "ORVIK R300", "Available3LayersMediaRID": []},
        {"DeviceID": "", "Available3LayersMediaRID": ["03"]},
        {"Available3LayersMediaRID": ["03"]}
    ]})");
    std::string log;
    CModelDependentInfo* r100 = Get("ORVIK R100", log);
    EXPECT_EQ("", log);
    EXPECT_TRUE(r100->IsAvailable3LayersMedia("03"));
    EXPECT_TRUE(r100->IsAvailable3LayersMedia("11"));
    // Region ids are compared as text and not as numbers, so "3" does not match "03".
    EXPECT_FALSE(r100->IsAvailable3LayersMedia("3"));
    EXPECT_FALSE(r100->IsAvailable3LayersMedia(""));

    // Model names match by case and by length: the lower-case name and the one with a trailing
    // space both get the fallback.
    const CModelDependentInfo* fallback = Get("orvik r100", log);
    EXPECT_NE(r100, fallback);
    EXPECT_FALSE(fallback->IsAvailable3LayersMedia("03"));
    // The list has an element with an empty id and region 03, yet an empty name still gets the
    // fallback. Such an element must not become an entry that answers for unnamed models.
    EXPECT_EQ(fallback, CModelDependentInfo::Get(""));
    EXPECT_EQ(fallback, CModelDependentInfo::Get("ORVIK R100 "));
    // A missing region list and an empty one both give a real entry that has no regions. It
    // answers false like the fallback but is a different object.
    for (const char* model : {"ORVIK R200", "ORVIK R300"}) {
        const CModelDependentInfo* entry = CModelDependentInfo::Get(model);
        EXPECT_NE(fallback, entry) << model;
        EXPECT_FALSE(entry->IsAvailable3LayersMedia("03")) << model;
    }
}

// The later element replaces the earlier one whole and the lists are not merged: R100 ends with 02
// and loses 01. The R200 element between them is untouched.
TEST_F(ModelDependentInfoTest, LaterDuplicateDeviceIdWins) {
    WriteDatabase(R"({"ModelDependentInfo": [
        {"DeviceID": "ORVIK R100", "Available3LayersMediaRID": ["01"]},
        {"DeviceID": "ORVIK R200", "Available3LayersMediaRID": ["05"]},
        {"DeviceID": "ORVIK R100", "Available3LayersMediaRID": ["02"]}
    ]})");
    const CModelDependentInfo* entry = CModelDependentInfo::Get("ORVIK R100");
    EXPECT_FALSE(entry->IsAvailable3LayersMedia("01"));
    EXPECT_TRUE(entry->IsAvailable3LayersMedia("02"));
    EXPECT_TRUE(CModelDependentInfo::Get("ORVIK R200")->IsAvailable3LayersMedia("05"));
}

TEST_F(ModelDependentInfoTest, WithoutTheTopKeyOrEntriesTheFileIsReadAgain) {
    // The text is valid JSON, but the list stands under another key. That has its own message,
    // logged once per lookup because nothing gets held.
    WriteDatabase(R"({"ModelInfo": [{"DeviceID": "ORVIK R100"}]})");
    std::string log;
    CModelDependentInfo* fallback = Get("ORVIK R100", log);
    EXPECT_EQ(1, CountOf(log, "model dependent information does not exist."));
    EXPECT_EQ(1, CountOf(log, "\tLoad:"));
    Get("ORVIK R100", log);
    EXPECT_EQ(1, CountOf(log, "model dependent information does not exist."));

    // An empty list is accepted silently, unlike a missing key, but it also leaves nothing held,
    // so the next write is picked up without an Unload.
    WriteDatabase(R"({"ModelDependentInfo": []})");
    EXPECT_EQ(fallback, Get("ORVIK R100", log));
    EXPECT_EQ("", log);

    WriteDatabase(R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100"}]})");
    EXPECT_NE(fallback, Get("ORVIK R100", log));
}

TEST_F(ModelDependentInfoTest, SyntaxErrorKeepsWhatWasParsedBeforeIt) {
    // The text breaks off after the comma that follows the second device id. R100 is complete, and
    // R200 has its id but no region list.
    WriteDatabase(R"({"ModelDependentInfo": [
        {"DeviceID": "ORVIK R100", "Available3LayersMediaRID": ["03"]},
        {"DeviceID": "ORVIK R200",)");
    std::string log;
    CModelDependentInfo* r100 = Get("ORVIK R100", log);
    EXPECT_EQ("", log);
    EXPECT_TRUE(r100->IsAvailable3LayersMedia("03"));
    // The element cut short had its id parsed already, so it still becomes an entry of its own and
    // not the fallback. The syntax error itself is not logged.
    EXPECT_NE(CModelDependentInfo::Get("unknown"), CModelDependentInfo::Get("ORVIK R200"));
}

// Nesting beyond the parser's limit is a syntax error where it stands,
// however deep: the entries before it are kept, the rest is not read.
TEST_F(ModelDependentInfoTest, NestingBeyondTheLimitEndsTheReadLikeASyntaxError) {
    // The shapes cover objects, arrays and both ways of alternating them, so either kind of
    // bracket has to count towards the limit.
    for (const char* shape : {"{", "[", "{[", "[{"}) {
        for (size_t depth :
             {kJsonNestingLimit, kJsonNestingLimit + 1, size_t{100000}, size_t{1000000}}) {
            SCOPED_TRACE(std::string(shape) + " x " + std::to_string(depth));
            // R100 is held after each round, and without this the next text would never be read.
            CModelDependentInfo::Unload();
            // the document, its list and the element are the first three levels
            WriteDatabase(R"({"ModelDependentInfo": [
                {"DeviceID": "ORVIK R100", "Available3LayersMediaRID": ["03"]},
                {"n": )" + orvik_test::NestedJson(shape, depth - 3, "1") +
                          R"(, "DeviceID": "ORVIK R200", "Available3LayersMediaRID": ["03"]}]})");
            std::string log;
            EXPECT_TRUE(Get("ORVIK R100", log)->IsAvailable3LayersMedia("03"));
            EXPECT_EQ("", log);
            // The id of R200 stands after the nested value. At exactly the limit the parser gets
            // past that value and the entry is found. One level more ends the read inside it, so
            // the id is never seen and the lookup gives the fallback.
            EXPECT_EQ(depth <= kJsonNestingLimit,
                      CModelDependentInfo::Get("ORVIK R200")->IsAvailable3LayersMedia("03"));
        }
    }
}

struct TypeErrorCase {
    const char* name;
    const char* text;
    std::vector<std::string> loaded;  // entries made before the error
};

// Elements are taken in order and the first wrong type ends the load. Entries made before it stay,
// while the failing element and those after it are dropped. With R100, 5, R200 in the list, R100
// is found and R200 gets the fallback.
TEST_F(ModelDependentInfoTest, WrongTypesAreLoggedAndAnsweredWithTheDefault) {
    const TypeErrorCase cases[] = {
        // the document
        {"empty file", "", {}},
        {"garbage", "model info", {}},
        {"array document", R"([{"DeviceID": "ORVIK R100"}])", {}},
        // the model list
        {"list is an object", R"({"ModelDependentInfo": {"DeviceID": "ORVIK R100"}})", {}},
        {"list is null", R"({"ModelDependentInfo": null})", {}},
        // an element
        {"element is a number",
         R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100"}, 5, {"DeviceID": "ORVIK R200"}]})",
         {"ORVIK R100"}},
        {"device id is a number",
         R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100"}, {"DeviceID": 200}]})",
         {"ORVIK R100"}},
        // the region ids
        {"region ids are a text",
         R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R200", "Available3LayersMediaRID": "03"}]})",
         {}},
        {"region id is a number",
         R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100"},
            {"DeviceID": "ORVIK R200", "Available3LayersMediaRID": ["03", 3]}]})",
         {"ORVIK R100"}},
    };
    for (const TypeErrorCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Rows that keep R100 leave the database held, so the next row's text would not be read
        // without this.
        CModelDependentInfo::Unload();
        WriteDatabase(row.text);
        std::string log;
        CModelDependentInfo* entry = nullptr;
        // A type error has to be caught inside the lookup. If it escaped, entry would stay null
        // and the assertion below would end the test before the pointer is used.
        EXPECT_NO_THROW(entry = Get("ORVIK R200", log));
        EXPECT_EQ(1, CountOf(log, "\tLoad:"));
        EXPECT_EQ(1, CountOf(log, "error: "));
        ASSERT_NE(nullptr, entry);
        // In the last row the text 03 comes before the number 3 in the same list. The half-read
        // list must not count, so the answer is false.
        EXPECT_FALSE(entry->IsAvailable3LayersMedia("03"));
        // This lookup runs outside the capture, so nothing it logs can disturb the counts above.
        const CModelDependentInfo* fallback = CModelDependentInfo::Get("unknown");
        EXPECT_EQ(fallback, entry);
        for (const std::string& model : row.loaded) {
            EXPECT_NE(fallback, CModelDependentInfo::Get(model)) << model;
        }
    }
}

TEST_F(ModelDependentInfoTest, UnloadMakesTheNextLookupReadTheFile) {
    WriteDatabase(R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100"}]})");
    EXPECT_FALSE(CModelDependentInfo::Get("ORVIK R100")->IsAvailable3LayersMedia("03"));
    // The new text is on disk, but the entry held from the first read still answers false. The
    // change shows only after Unload.
    WriteDatabase(R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100",
                      "Available3LayersMediaRID": ["03"]}]})");
    EXPECT_FALSE(CModelDependentInfo::Get("ORVIK R100")->IsAvailable3LayersMedia("03"));
    CModelDependentInfo::Unload();
    EXPECT_TRUE(CModelDependentInfo::Get("ORVIK R100")->IsAvailable3LayersMedia("03"));
}

TEST_F(ModelDependentInfoTest, LoadFromStringParsesLikeTheFile) {
    std::string log;
    testing::internal::CaptureStderr();
    // The element 7 is a type error after a good one, so R100 is kept and one error is logged,
    // under this function's own tag and not that of Load.
    CModelDependentInfo::LoadFromString(R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100",
        "Available3LayersMediaRID": ["03"]}, 7]})");
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, CountOf(log, "\tLoadFromString:"));
    EXPECT_EQ(1, CountOf(log, "error: "));
    // SetUp removed the file, so a lookup that went to disk would log an open error. The empty log
    // shows that the entries from the string answer it.
    EXPECT_TRUE(Get("ORVIK R100", log)->IsAvailable3LayersMedia("03"));
    EXPECT_EQ("", log);
}

// Entries are handed out for the life of the process: a second load must
// neither free one nor the document it reads from.
TEST_F(ModelDependentInfoTest, LoadIntoAHeldDatabaseLeavesEveryEntryAsItWas) {
    CModelDependentInfo::LoadFromString(R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100",
        "Available3LayersMediaRID": ["03"]}]})");
    CModelDependentInfo* held = CModelDependentInfo::Get("ORVIK R100");
    std::string log;
    testing::internal::CaptureStderr();
    // Both this string and the file written next differ from what is held: R100 loses its region
    // and R200 is new. Neither load may take effect, nor log anything.
    CModelDependentInfo::LoadFromString(R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100"},
        {"DeviceID": "ORVIK R200", "Available3LayersMediaRID": ["03"]}]})");
    WriteDatabase(R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100"}]})");
    CModelDependentInfo::Load();
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ("", log);
    EXPECT_TRUE(held->IsAvailable3LayersMedia("03"));
    // This fills the region list again from the document behind the entry, so it would fail if one
    // of the later loads had freed or replaced that document.
    held->LoadAvailable3LayersMediaRID();
    EXPECT_TRUE(held->IsAvailable3LayersMedia("03"));
    EXPECT_EQ(held, CModelDependentInfo::Get("ORVIK R100"));
    EXPECT_FALSE(CModelDependentInfo::Get("ORVIK R200")->IsAvailable3LayersMedia("03"));
}

// One thread reads an entry it already holds, with no lock of its own, while two others look
// models up and load. R200 takes the found path and R300 the fallback path. The loads meet a held
// database, so the entry keeps region 03.
TEST_F(ModelDependentInfoTest, EntryReadWhileOthersLookUpAndLoad) {
    WriteDatabase(R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100",
                      "Available3LayersMediaRID": ["03"]}, {"DeviceID": "ORVIK R200"}]})");
    CModelDependentInfo* held = CModelDependentInfo::Get("ORVIK R100");
    std::thread reader([held] {
        for (int i = 0; i < 2000; ++i) {
            EXPECT_TRUE(held->IsAvailable3LayersMedia("03"));
        }
    });
    std::vector<std::thread> loaders;
    for (const char* model : {"ORVIK R200", "ORVIK R300"}) {
        loaders.emplace_back([model] {
            for (int i = 0; i < 200; ++i) {
                CModelDependentInfo::Get(model);
                CModelDependentInfo::LoadFromString(
                    R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100"}]})");
            }
        });
    }
    // The threads must be joined before the test returns: destroying a joinable std::thread ends
    // the process, and TearDown unloads the database they use.
    for (std::thread& loader : loaders) {
        loader.join();
    }
    reader.join();
    EXPECT_TRUE(held->IsAvailable3LayersMedia("03"));
}

TEST_F(ModelDependentInfoTest, ConcurrentFirstLookupsLoadOnce) {
    WriteDatabase(R"({"ModelDependentInfo": [{"DeviceID": "ORVIK R100",
                      "Available3LayersMediaRID": ["03"]}]})");
    // The vector has its full size before the threads start and each thread writes its own slot,
    // so the results need no lock. The index is captured by value because the loop goes on
    // changing it.
    std::vector<CModelDependentInfo*> found(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < found.size(); ++i) {
        threads.emplace_back([&found, i] { found[i] = CModelDependentInfo::Get("ORVIK R100"); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Whichever thread loads first, the others must get its entry. A null, a fallback handed out
    // during the load or a second copy of the entry would fail one of these checks.
    for (CModelDependentInfo* entry : found) {
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(found[0], entry);
        EXPECT_TRUE(entry->IsAvailable3LayersMedia("03"));
    }
}

}  // namespace
