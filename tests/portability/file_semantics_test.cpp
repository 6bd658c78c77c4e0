// A path is UTF-8 text on every platform; on Windows the library turns it
// into the UTF-16 name the file system takes. These cases run everywhere and
// say where Windows must behave differently.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "CorvalCodecs.h"
#include "support/BufferTestSupport.h"
#include "support/FileTestSupport.h"

namespace {

namespace fs = std::filesystem;
using corval::test::bytesOf;
using corval::test::fileContent;
using corval::test::filesIn;
using corval::test::ownedCopy;
using corval::test::sameImage;
using corval::test::writeFile;

constexpr bool kWindows =
#if defined(_WIN32)
    true;
#else
    false;
#endif

// The UTF-8 text of a path, as a caller of the library holds it.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path fromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// The files in a folder after a save. Wine's ReplaceFileW, when it fails,
// leaves a file of its own behind (rf*.tmp), which Windows does not.
std::vector<std::string> filesAfterSave(const fs::path& folder) {
    std::vector<std::string> names = filesIn(folder);
#if defined(_WIN32)
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (wine)
        std::erase_if(names, [](const std::string& name) {
            return name.starts_with("rf") && name.ends_with(".tmp");
        });
#endif
    return names;
}

CorvalBytes bytesFrom(const std::string& text) { return ownedCopy(std::vector<char>(text.begin(), text.end())); }

cv::Mat smallImage() {
    cv::Mat image(19, 23, CV_8UC3);
    cv::randu(image, 0, 256);
    return image;
}

class FileSemantics : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    const fs::path folder = fs::path("semantics") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    CorvalCodecs codecs{{'q', 2}};
};

TEST_F(FileSemantics, SaveReplacesAFileThatExists) {
    const fs::path target = folder / "c.qrvl";
    writeFile(target, "an older and longer content");
    EXPECT_EQ(codecs.save(utf8(target).c_str(), bytesFrom("new")), CorvalCodecs::Ok);
    EXPECT_EQ(fileContent(target), "new");
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"c.qrvl"});
}

// Windows refuses to replace a file that another handle holds open without
// delete sharing (as the C and C++ runtimes open files): save must then fail
// cleanly, old bytes intact and no temporary left, and work once it is closed.
// POSIX replaces the name and the open handle keeps reading the old file.
TEST_F(FileSemantics, SaveOverAFileOpenInAnotherHandleReplacesItOrKeepsItWhole) {
    const fs::path target = folder / "open.qrvl";
    writeFile(target, "old bytes");
    {
        std::ifstream reader(target, std::ios::binary);
        ASSERT_TRUE(reader.is_open());
        const CorvalCodecs::ErrorCode saved = codecs.save(utf8(target).c_str(), bytesFrom("new"));
        if (kWindows && saved != CorvalCodecs::Ok) {
            EXPECT_EQ(saved, CorvalCodecs::FileOpenError);
            EXPECT_EQ(fileContent(target), "old bytes");
        } else {
            EXPECT_EQ(saved, CorvalCodecs::Ok);
            EXPECT_EQ(fileContent(target), "new");
        }
        EXPECT_EQ(filesAfterSave(folder), std::vector<std::string>{"open.qrvl"});
        std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
        EXPECT_EQ(seen, "old bytes");
    }
    EXPECT_EQ(codecs.save(utf8(target).c_str(), bytesFrom("newer")), CorvalCodecs::Ok);
    EXPECT_EQ(fileContent(target), "newer");
}

TEST_F(FileSemantics, LoadReadsAFileThatAnotherHandleWrites) {
    const fs::path target = folder / "busy.qrvl";
    std::ofstream writer(target, std::ios::binary);
    writer << "being written" << std::flush;
    CorvalBytes bytes;
    EXPECT_EQ(codecs.load(utf8(target).c_str(), bytes), CorvalCodecs::Ok);
    EXPECT_EQ(bytesOf(bytes), (std::vector<char>{'b', 'e', 'i', 'n', 'g', ' ', 'w', 'r', 'i', 't', 't', 'e', 'n'}));
}

// A read-only file is read as any other. Whether save may replace one is the
// system's and the library's choice (Windows refuses; Wine and a bare POSIX
// rename would not): either way the file is then whole, old or new, and no
// temporary is left.
TEST_F(FileSemantics, ReadOnlyFileIsReadAndReplacedOrKeptWhole) {
    const fs::path target = folder / "locked.qrvl";
    writeFile(target, "kept");
    fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    CorvalBytes bytes;
    EXPECT_EQ(codecs.load(utf8(target).c_str(), bytes), CorvalCodecs::Ok);
    EXPECT_EQ(bytes.size, 4u);
    const CorvalCodecs::ErrorCode saved = codecs.save(utf8(target).c_str(), bytesFrom("new"));
    if (saved != CorvalCodecs::Ok) {
        EXPECT_EQ(saved, CorvalCodecs::FileOpenError);
        EXPECT_EQ(fileContent(target), "kept");
    } else {
        EXPECT_EQ(saved, CorvalCodecs::Ok);
        EXPECT_EQ(fileContent(target), "new");
    }
    EXPECT_EQ(filesAfterSave(folder), std::vector<std::string>{"locked.qrvl"});
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
}

// Names beyond ASCII: accents, Cyrillic, CJK, and a character outside the
// Basic Multilingual Plane (a surrogate pair in UTF-16).
const char* const kUnicodeNames[] = {"Ünïcödé café", "фото", "写真", "🌻 flower"};

class UnicodePath : public FileSemantics, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnicodePath, EveryFileOperationReachesTheNamedFile) {
    const fs::path subfolder = folder / fromUtf8(GetParam());
    fs::create_directories(subfolder);
    const fs::path container = subfolder / fromUtf8(std::string(GetParam()) + ".qrvl");
    const cv::Mat image = smallImage();
    ASSERT_EQ(codecs.write(utf8(container).c_str(), image), CorvalCodecs::Ok);
    EXPECT_TRUE(fs::is_regular_file(container)) << utf8(container);
    std::vector<fs::path> names;  // compared as paths: no narrow conversion on Windows
    for (const auto& entry : fs::directory_iterator(subfolder))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{container.filename()});
    cv::Mat restored;
    EXPECT_EQ(codecs.read(utf8(container).c_str(), restored), CorvalCodecs::Ok);
    EXPECT_TRUE(sameImage(restored, image));

    CorvalBytes bytes;
    ASSERT_EQ(codecs.load(utf8(container).c_str(), bytes), CorvalCodecs::Ok);
    const fs::path copy = subfolder / u8"копия.qrvl";
    EXPECT_EQ(codecs.save(utf8(copy).c_str(), bytes), CorvalCodecs::Ok);
    EXPECT_EQ(fileContent(copy), fileContent(container));
}

INSTANTIATE_TEST_SUITE_P(Names, UnicodePath, ::testing::ValuesIn(kUnicodeNames),
                         [](const auto& info) { return "Name" + std::to_string(info.index); });

// Bytes that are not UTF-8 (a lone 0xFF) name a file on Linux, whose names
// are bytes; on Windows no UTF-16 name matches them, and every operation is
// refused with the open error instead of throwing out of the library.
TEST_F(FileSemantics, PathThatIsNotUtf8IsANameOnLinuxAndRefusedOnWindows) {
    const std::string path = utf8(folder) + "/bad\xff.qrvl";
    const CorvalCodecs::ErrorCode expected = kWindows ? CorvalCodecs::FileOpenError : CorvalCodecs::Ok;
    const cv::Mat image = smallImage();
    EXPECT_EQ(codecs.write(path.c_str(), image), expected);
    cv::Mat restored;
    EXPECT_EQ(codecs.read(path.c_str(), restored), expected);
    EXPECT_EQ(codecs.save(path.c_str(), bytesFrom("bytes")), expected);
    CorvalBytes bytes;
    EXPECT_EQ(codecs.load(path.c_str(), bytes), expected);
    EXPECT_EQ(filesIn(folder).size(), kWindows ? 0u : 1u);
}

// The codec comes from the path's last four characters, whatever separates
// its folders; a backslash is a separator on Windows only.
struct SuffixCase {
    const char* name;
    const char* path;
    std::int32_t codec;
    CorvalCodecs::ErrorCode code;
};

class BackslashPath : public FileSemantics, public ::testing::WithParamInterface<SuffixCase> {};

TEST_P(BackslashPath, SuffixDecidesAndTheFileLandsInTheFolder) {
    const SuffixCase& c = GetParam();
    fs::create_directories(fs::path("sub.prvl") / "inner");
    const cv::Mat image = smallImage();
    EXPECT_EQ(CorvalCodecs({c.codec, 2}).write(c.path, image), c.code);
    if (c.code != CorvalCodecs::Ok)
        return;
    std::string relative = c.path;
    if (kWindows)
        std::replace(relative.begin(), relative.end(), '\\', '/');
    EXPECT_TRUE(fs::is_regular_file(relative)) << relative;
    cv::Mat restored;
    EXPECT_EQ(codecs.read(c.path, restored), CorvalCodecs::Ok);
    EXPECT_TRUE(sameImage(restored, image));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackslashPath,
    ::testing::Values(SuffixCase{"InFolder", "sub.prvl\\a.qrvl", 'q', CorvalCodecs::Ok},
                      SuffixCase{"TwoFolders", "sub.prvl\\inner\\b.brvl", 'b', CorvalCodecs::Ok},
                      SuffixCase{"MixedSeparators", "sub.prvl/inner\\c.prvl", 'p', CorvalCodecs::Ok},
                      SuffixCase{"FolderSuffixIsNotTheFiles", "sub.prvl\\d.qrvl", 'p',
                                 CorvalCodecs::ExtensionMismatch},
                      SuffixCase{"NoSuffixAfterTheSeparator", "sub.prvl\\inner", 'p',
                                 CorvalCodecs::ExtensionMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
