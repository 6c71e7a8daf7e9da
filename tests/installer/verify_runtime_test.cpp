/*
 * Tests how VerifyRuntime compares a runtime folder with the module's generated manifest and
 * queues a DownloadEntry for each file that must be fetched. The fixture loads that manifest for
 * each test and passes its "orvelane" member to VerifyRuntime. Most tests copy a complete test
 * runtime, damage it in one way, and compare the names QueuedByVerification reports with the
 * expected list, then check what is left on disk. Other tests cover FileDigest, the name check
 * IsPlainName, hostile manifests that ManifestIsValid must refuse even though walking them stays
 * inside the runtime folder, and leftover .part files.
 */
#include <gtest/gtest.h>
#include <jansson.h>

#include <functional>

#include "installer/runtime_manifest.h"
#include "installer_fixture.h"
#include "test_support.h"

namespace {

using namespace installertest;
using testsupport::Narrow;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

// A FILETIME value: 100-nanosecond ticks, split into high and low DWORDs in
// DownloadEntry::lastWriteTime. Every queued entry must carry exactly this write time.
constexpr uint64_t ManifestDateTicks = 132685020000000000;  // 2021-06-18 15:00:00 UTC

// Each test gets a fresh manifest, loaded in SetUp from the build folder (ORV_BIN_DIR) and
// released in TearDown. Verify() runs VerifyRuntime on the runtime folder inside the scratch
// folder.
class VerifyRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Flags 0 and a null error pointer: a missing or broken file only yields nullptr, and the
        // assertion below stops the test.
        manifest_ = json_load_file(ORV_BIN_DIR "/src/manifest.json", 0, nullptr);
        ASSERT_NE(manifest_, nullptr) << "the module's manifest was not generated";
    }
    void TearDown() override { json_decref(manifest_); }

    std::vector<DownloadEntry> Verify() {
        std::vector<DownloadEntry> queued;
        // json_object_get only borrows the member, so manifest_ must stay alive until
        // VerifyRuntime returns; TearDown releases it afterwards.
        VerifyRuntime(json_object_get(manifest_, "orvelane"), runtime_, queued);
        return queued;
    }
    // scratch_ must be declared before runtime_, because members are initialised in declaration
    // order and runtime_ is built from scratch_.
    ScratchDir scratch_{L"verify"};
    // The trailing backslash lets tests build paths by plain concatenation, as in runtime_ +
    // L"icudtl.dat".
    std::wstring runtime_ = scratch_ / L"cef\\";
    json_t* manifest_ = nullptr;
};

// The check looks for an export that only ntdll under Wine has. Some link cases behave differently
// there.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A directory link also has FILE_ATTRIBUTE_DIRECTORY, so the reparse-point test is what keeps a
// link from passing for a real folder.
bool IsPlainDirectory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// With no runtime folder at all, verification must create the folder tree and queue the 15 runtime
// files in RuntimeFileNames order, each with its published digest, size and date.
TEST_F(VerifyRuntimeTest, MissingRuntimeIsCreatedAndEveryFileQueuedInManifestOrder) {
    std::vector<DownloadEntry> queued = Verify();

    ASSERT_EQ(queued.size(), 15u);
    for (size_t i = 0; i < queued.size(); ++i) {
        std::wstring name = RuntimeFileNames[i];
        // rfind returns npos for a top-level name, and npos + 1 wraps to 0. For
        // L"Resources\\locales\\en-US.pak" the last backslash is at index 17, so split is 18: the
        // directory part is L"Resources\\locales\\" and the file name is "en-US.pak".
        size_t split = name.rfind(L'\\') + 1;  // 0 for files at the top
        SCOPED_TRACE(Narrow(name));
        EXPECT_EQ(queued[i].digest, PublishedDigest(name));
        EXPECT_EQ(queued[i].directory, runtime_ + name.substr(0, split));
        EXPECT_EQ(queued[i].fileName, Narrow(name.substr(split)));
        // The expected size is read from the reference copy that CopyTestRuntime copies in other
        // tests, not from the manifest.
        EXPECT_EQ(queued[i].byteSize, FileSize(TestRuntimeDir() + name));
        // The two 32-bit halves are joined into one 64-bit tick count so a single comparison
        // covers both.
        uint64_t ticks = (static_cast<uint64_t>(queued[i].lastWriteTime.dwHighDateTime) << 32) |
                         queued[i].lastWriteTime.dwLowDateTime;
        EXPECT_EQ(ticks, ManifestDateTicks);
    }
    // L"" checks the runtime folder itself.
    for (const wchar_t* directory : {L"", L"Resources", L"Resources\\locales", L"swiftshader"})
        EXPECT_TRUE(IsPlainDirectory(runtime_ + directory)) << Narrow(directory);
}

// One kind of damage to a complete runtime, what verification must queue, and what must hold
// on disk afterwards.
struct Damage {
    // Used both for SCOPED_TRACE and, by exact text, to pick the one case whose expectations
    // depend on the platform.
    const char* what;
    // Receives the runtime folder and an "outside" folder beside it that holds keep.txt, so links
    // can point somewhere that must survive.
    std::function<void(const std::wstring& runtime, const std::wstring& outside)> apply;
    // Names relative to the runtime folder, in the order verification must queue them.
    std::vector<std::wstring> queued;
    // Runs after verification, on the same two folders.
    std::function<void(const std::wstring& runtime, const std::wstring& outside)> check;
};

void ChangeOneByte(const std::wstring& path) {
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(path, bytes));
    // Flips the lowest bit of the middle byte, so the size stays the same and only the digest can
    // reveal the change.
    bytes[bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(WriteFileBytes(path, bytes));
}

void DropLastByte(const std::wstring& path) {
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(path, bytes));
    // The file becomes one byte shorter, a change the size alone reveals.
    bytes.pop_back();
    ASSERT_TRUE(WriteFileBytes(path, bytes));
}

void ReplaceByDirectory(const std::wstring& path) {
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    // The directory is given a file so it is not empty when verification meets it.
    ASSERT_TRUE(WriteFileBytes(path + L"\\inner.txt", "x"));
}

void ExpectContent(const std::wstring& path, const std::string& content) {
    std::string bytes;
    EXPECT_TRUE(ReadFileBytes(path, bytes)) << Narrow(path);
    EXPECT_EQ(bytes, content) << Narrow(path);
}

// Serves as both apply and check for the undamaged case.
void NoCheck(const std::wstring&, const std::wstring&) {}

TEST_F(VerifyRuntimeTest, CompleteRuntimeQueuesNothingAndEachDamageQueuesOnlyItsFiles) {
    // The four manifest files under Resources, in the order they must be queued when the whole
    // folder is rebuilt.
    const std::vector<std::wstring> resourcesFiles = {
        L"Resources\\chrome_100_percent.pak", L"Resources\\chrome_200_percent.pak",
        L"Resources\\locales\\en-US.pak", L"Resources\\resources.pak"};
    // Declared outside the table because the apply lambda and the check lambda of the
    // unreadable-file case must share the handle.
    HANDLE locked = INVALID_HANDLE_VALUE;
    const Damage damages[] = {
        {"none", NoCheck, {}, NoCheck},
        {"one changed byte, same size",
         [](const std::wstring& runtime, const std::wstring&) { ChangeOneByte(runtime + L"icudtl.dat"); },
         {L"icudtl.dat"}, NoCheck},
        {"one byte missing",
         [](const std::wstring& runtime, const std::wstring&) { DropLastByte(runtime + L"icudtl.dat"); },
         {L"icudtl.dat"}, NoCheck},
        {"a directory in place of a file",
         [](const std::wstring& runtime, const std::wstring&) { ReplaceByDirectory(runtime + L"libcef.dll"); },
         {L"libcef.dll"},
         [](const std::wstring& runtime, const std::wstring&) {
             // FileExists comes from the test support code; the check expects nothing at that name
             // to pass as a file after verification.
             EXPECT_FALSE(testsupport::FileExists(runtime + L"libcef.dll"));
         }},
        {"a file in place of a directory",
         [](const std::wstring& runtime, const std::wstring&) {
             testsupport::RemoveTreeForTests(runtime + L"Resources");
             // A plain file now stands where the manifest expects the Resources folder, so all
             // four files below it must be queued.
             ASSERT_TRUE(WriteFileBytes(runtime + L"Resources", "not a directory"));
         },
         resourcesFiles,
         [](const std::wstring& runtime, const std::wstring&) {
             // The check expects the whole folder tree under Resources to have been rebuilt as
             // real folders, not only the top one.
             EXPECT_TRUE(IsPlainDirectory(runtime + L"Resources\\locales"));
         }},
        {"a name in other letter case",
         [](const std::wstring& runtime, const std::wstring&) {
             // Only the letter case changes. The expected list is empty, so the renamed file must
             // still count as present and intact.
             ASSERT_TRUE(MoveFileW((runtime + L"libcef.dll").c_str(), (runtime + L"LIBCEF.DLL").c_str()));
         },
         {}, NoCheck},
        {"a file that cannot be read",
         [&locked](const std::wstring& runtime, const std::wstring&) {
             // Share mode 0 refuses any other open while this handle lives, so verification cannot
             // read the file and must queue it.
             locked = CreateFileW((runtime + L"icudtl.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             ASSERT_NE(locked, INVALID_HANDLE_VALUE);
         },
         {L"icudtl.dat"},
         [&locked](const std::wstring&, const std::wstring&) { CloseHandle(locked); }},
        {"extra files",
         [](const std::wstring& runtime, const std::wstring&) {
             // None of these names is in the manifest. Nothing may be queued for them, and the
             // check requires their contents unchanged.
             ASSERT_TRUE(WriteFileBytes(runtime + L"debug.txt", "log"));
             ASSERT_TRUE(CreateDirectoryW((runtime + L"Userdata").c_str(), nullptr));
             ASSERT_TRUE(WriteFileBytes(runtime + L"Userdata\\Cookies", "cookies"));
             ASSERT_TRUE(WriteFileBytes(runtime + L"Resources\\extra.pak", "extra"));
         },
         {},
         [](const std::wstring& runtime, const std::wstring&) {
             ExpectContent(runtime + L"debug.txt", "log");
             ExpectContent(runtime + L"Userdata\\Cookies", "cookies");
             ExpectContent(runtime + L"Resources\\extra.pak", "extra");
         }},
        {"a directory link in place of a file",
         [](const std::wstring& runtime, const std::wstring& outside) {
             ASSERT_TRUE(DeleteFileW((runtime + L"libcef.dll").c_str()));
             // The link at the place of a file points at the outside folder. Verification must
             // remove the link without deleting through it, and keep.txt must survive.
             MakeDirectoryLink(runtime + L"libcef.dll", outside);
         },
         {L"libcef.dll"},
         [](const std::wstring& runtime, const std::wstring& outside) {
             ExpectContent(outside + L"keep.txt", "keep");
             RemoveDirectoryLink(runtime + L"libcef.dll");
         }},
        {"a directory link in place of a directory",
         [](const std::wstring& runtime, const std::wstring& outside) {
             testsupport::RemoveTreeForTests(runtime + L"Resources");
             // A folder named like a manifest file sits in the linked target. A walk that followed
             // the link would treat it as a damaged file, so its keep.txt shows whether anything
             // was removed through the link.
             ASSERT_TRUE(CreateDirectoryW((outside + L"resources.pak").c_str(), nullptr));
             ASSERT_TRUE(WriteFileBytes(outside + L"resources.pak\\keep.txt", "keep"));
             MakeDirectoryLink(runtime + L"Resources", outside);
         },
         // Wine's RemoveDirectoryW cannot remove a Unix link to a directory: what this covers
         // here is that the folder is then left out (none of its files queued) and nothing is
         // written through it. On Windows the link is replaced by a real folder (below).
         {},
         [](const std::wstring& runtime, const std::wstring& outside) {
             ExpectContent(outside + L"keep.txt", "keep");
             ExpectContent(outside + L"resources.pak\\keep.txt", "keep");
             RemoveDirectoryLink(runtime + L"Resources");
         }},
    };

    // Each case starts over: the scratch folder is wiped, outside\keep.txt is written again, and a
    // complete runtime is copied before the damage is applied.
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        testsupport::RemoveTreeForTests(scratch_.Path());
        CreateDirectoryW(scratch_.Path().c_str(), nullptr);
        std::wstring outside = scratch_ / L"outside\\";
        CreateDirectoryW(outside.c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(outside + L"keep.txt", "keep"));
        CopyTestRuntime(runtime_);
        damage.apply(runtime_, outside);

        std::vector<std::wstring> queued = QueuedByVerification(runtime_);
        // Only the directory-link case expects different results on Windows and under Wine; see
        // the comment inside its table entry.
        bool linkedResources = std::string(damage.what) == "a directory link in place of a directory";
        if (linkedResources && !UnderWine()) {
            // Windows removes the link itself: a real folder, and all of its files queued.
            EXPECT_TRUE(IsPlainDirectory(runtime_ + L"Resources"));
            EXPECT_EQ(queued, resourcesFiles);
        } else {
            EXPECT_EQ(queued, damage.queued);
        }
        // Runs even when the expectations above failed. The link cases remove their links here,
        // before the next round wipes the scratch folder.
        damage.check(runtime_, outside);
    }
}

// Each case overwrites the same file. A path that does not exist must give an empty string rather
// than a digest.
TEST(FileDigest, Md5OfTheContentInLowerCaseHexOrEmptyWhenUnreadable) {
    ScratchDir scratch(L"digest");
    const struct {
        std::string content;
        const char* digest;
    } cases[] = {  // RFC 1321, appendix A.5
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFileBytes(scratch / L"file", c.content));
        EXPECT_EQ(FileDigest(scratch / L"file"), c.digest) << c.content;
    }
    EXPECT_EQ(FileDigest(scratch / L"missing"), "");
}

// Plain names are accepted even when close to reserved ones (console.dll, COM10, nul_). Refused
// names include empty names, dot names, separators, drive and stream colons, reserved device names
// with or without extensions or trailing spaces, trailing dots or spaces, wildcard and redirection
// characters, control characters, and byte sequences that fail the check.
TEST(ManifestNames, OnlyPlainFileAndFolderNamesAreAccepted) {
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"libcef.dll", true}, {"Resources", true}, {"en-US.pak", true}, {".hidden", true}, {"a..b", true},
        {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", true},  // файл
        {"console.dll", true}, {"COM10", true}, {"LPT0", true}, {"nul_", true}, {"x.con", true},
        {"", false}, {".", false}, {"..", false}, {"...", false},
        {"a/b", false}, {"a\\b", false}, {"/abs", false}, {"\\\\server\\share", false},
        {"..\\x", false}, {"../x", false}, {"C:", false}, {"C:x", false}, {"x:stream", false},
        {"x::$DATA", false}, {"CON", false}, {"con", false}, {"Nul.txt", false}, {"AUX.dll.bak", false},
        {"PRN ", false}, {"prn .txt", false}, {"COM1", false}, {"lpt9.dll", false}, {"COM\xC2\xB9", false},
        {"CONIN$", false}, {"conout$.x", false}, {"CLOCK$", false},
        {"name.", false}, {"name ", false}, {"a*b", false}, {"a?b", false}, {"a<b", false}, {"a>b", false},
        {"a|b", false}, {"a\"b", false}, {"tab\there", false}, {"\x7F", true}, {"\xFF", false},
        {"\xC3\x28", false},
    };
    // The name is printed in quotes so empty names and trailing spaces show in the failure
    // message.
    for (const auto& c : cases) EXPECT_EQ(IsPlainName(c.name), c.plain) << "\"" << c.name << "\"";
    // 255 characters is the longest name accepted; one more is refused.
    EXPECT_TRUE(IsPlainName(std::string(255, 'a').c_str()));
    EXPECT_FALSE(IsPlainName(std::string(256, 'a').c_str()));
}

// Manifests that would reach outside the runtime folder or carry values of the wrong kind. Each
// is refused whole; walked anyway, it touches nothing outside: a marker file beside the
// runtime folder stays, and nothing is queued under a name that is not plain.
TEST_F(VerifyRuntimeTest, HostileManifestsAreRefusedAndNothingOutsideIsTouched) {
    // A valid file member placed before each hostile one, so the directory object is never empty
    // and the valid part is present too.
    const std::string good = "\"a.dll\": {\"hash\": \"0123456789abcdef0123456789abcdef\", \"size\": 4, \"date\": 0}";
    // A well-formed file value, used where only the member name is hostile.
    const std::string file = "{\"hash\": \"0123456789abcdef0123456789abcdef\", \"size\": 1, \"date\": 0}";
    // An absolute path to the marker beside the runtime folder, used as a member name.
    std::string outsideJson = Narrow(scratch_ / L"marker.txt");
    // Doubles each backslash so the path is valid inside a JSON string. The step of 2 skips past
    // both the inserted and the original backslash; without it the same backslash would be found
    // again forever.
    for (size_t at = 0; (at = outsideJson.find('\\', at)) != std::string::npos; at += 2) outsideJson.insert(at, "\\");
    const std::string cases[] = {
        // Names: each of these members deletes the marker when it is followed.
        "\"..\": [{\"marker.txt\": [{}]}]",
        "\"..\\\\marker.txt\": [{}]",
        "\"../marker.txt\": [{}]",
        "\".\": [{\"..\": [{\"marker.txt\": [{}]}]}]",
        "\"Resources\": [{\"..\": [{\"..\": [{\"marker.txt\": [{}]}]}]}]",
        "\"" + outsideJson + "\": [{}]",
        "\"..\\\\marker.txt\": " + file,
        "\"" + outsideJson + "\": " + file,
        "\"C:marker.txt\": " + file,
        "\"a.dll:stream\": " + file,
        "\"CON\": " + file, "\"nul.dll\": " + file, "\"COM1\": [{}]", "\"lpt3.txt\": " + file,
        "\"trailing.\": " + file, "\"trailing \": " + file, "\"\": " + file,
        "\"a*b\": " + file, "\"a?b\": " + file, "\"a\\u0001b\": " + file,
        // Values.
        "\"b.dll\": {\"hash\": \"../../../../marker.txt\", \"size\": 1, \"date\": 0}",
        "\"b.dll\": {\"hash\": \"0123456789ABCDEF0123456789ABCDEF\", \"size\": 1, \"date\": 0}",
        "\"b.dll\": {\"hash\": \"0123456789abcdef0123456789abcde\", \"size\": 1, \"date\": 0}",
        "\"b.dll\": {\"hash\": \"0123456789abcdef0123456789abcdef0\", \"size\": 1, \"date\": 0}",
        "\"b.dll\": {\"hash\": \"0123456789abcdef0123456789abcdeg\", \"size\": 1, \"date\": 0}",
        "\"b.dll\": {\"hash\": 12345, \"size\": 1, \"date\": 0}",
        "\"b.dll\": {\"hash\": \"0123456789abcdef0123456789abcdef\", \"size\": -1, \"date\": 0}",
        "\"b.dll\": {\"hash\": \"0123456789abcdef0123456789abcdef\", \"size\": 1.5, \"date\": 0}",
        "\"b.dll\": {\"hash\": \"0123456789abcdef0123456789abcdef\", \"size\": \"1\", \"date\": 0}",
        "\"b.dll\": {\"hash\": \"0123456789abcdef0123456789abcdef\", \"date\": 0}",
        "\"b.dll\": {\"hash\": \"0123456789abcdef0123456789abcdef\", \"size\": 1, \"date\": \"0\"}",
        "\"b.dll\": {\"hash\": \"0123456789abcdef0123456789abcdef\", \"size\": 1}",
        "\"b.dll\": null", "\"b.dll\": 5", "\"b.dll\": \"file\"", "\"b.dll\": true",
        "\"sub\": []", "\"sub\": [5]", "\"sub\": [\"x\"]", "\"sub\": [[{}]]",
        "\"sub\": [{\"c.dll\": {\"hash\": \"x\", \"size\": 1, \"date\": 0}}]",
    };
    // The real manifest has to pass, so each refusal below can be traced to the one member that
    // was added.
    ASSERT_TRUE(ManifestIsValid(json_object_get(manifest_, "orvelane"))) << "the module's own manifest";

    for (const std::string& member : cases) {
        SCOPED_TRACE(member);
        testsupport::RemoveTreeForTests(scratch_.Path());
        CreateDirectoryW(scratch_.Path().c_str(), nullptr);
        // The marker lies in the scratch folder, one level above the runtime folder, which is
        // where an escaping name would reach.
        ASSERT_TRUE(WriteFileBytes(scratch_ / L"marker.txt", "keep"));
        json_error_t error;
        // The buffer length is 1 + good + 2 + member + 1, written here as 2 + good.size() + 2 +
        // member.size().
        json_t* directory = json_loadb(("{" + good + ", " + member + "}").c_str(), 2 + good.size() + 2 + member.size(),
                                       0, &error);
        ASSERT_NE(directory, nullptr) << error.text;

        // The manifest is refused, and VerifyRuntime is still run on it so the test can show that
        // a walk stays inside the runtime folder.
        EXPECT_FALSE(ManifestIsValid(directory));
        std::vector<DownloadEntry> queued;
        VerifyRuntime(directory, runtime_, queued);
        json_decref(directory);

        ExpectContent(scratch_ / L"marker.txt", "keep");
        for (const DownloadEntry& entry : queued) {
            // Each queued directory must begin with the runtime folder path.
            EXPECT_EQ(entry.directory.compare(0, runtime_.size(), runtime_), 0) << Narrow(entry.directory);
            EXPECT_TRUE(IsPlainName(entry.fileName.c_str())) << entry.fileName;
        }
        std::vector<DirectoryEntry> beside;
        ASSERT_TRUE(ListDirectory(scratch_.Path(), beside));
        // Anything else created beside the runtime folder would mean the walk wrote outside it.
        EXPECT_EQ(beside.size(), 2u) << "only the marker and cef";
    }
}

// After the runtime file is deleted, only libcef.dll must be queued. Its .part file is removed,
// and so is the one for resources.pak written with an upper-case suffix. debug.txt.part belongs to
// no manifest file and stays.
TEST_F(VerifyRuntimeTest, PartialFilesOfAnInterruptedDownloadAreRemovedAndOthersKept) {
    CopyTestRuntime(runtime_);
    ASSERT_TRUE(DeleteFileW((runtime_ + L"libcef.dll").c_str()));
    ASSERT_TRUE(WriteFileBytes(runtime_ + L"libcef.dll.part", "half"));
    ASSERT_TRUE(WriteFileBytes(runtime_ + L"Resources\\resources.pak.PART", "half"));
    ASSERT_TRUE(WriteFileBytes(runtime_ + L"debug.txt.part", "not the runtime's"));

    EXPECT_EQ(QueuedByVerification(runtime_), std::vector<std::wstring>{L"libcef.dll"});
    EXPECT_FALSE(testsupport::FileExists(runtime_ + L"libcef.dll.part"));
    EXPECT_FALSE(testsupport::FileExists(runtime_ + L"Resources\\resources.pak.PART"));
    ExpectContent(runtime_ + L"debug.txt.part", "not the runtime's");
}

}  // namespace
