// A path is narrow text in the platform's encoding, as std::filesystem::path
// reads it: the bytes of the name on Linux, the ANSI code page on Windows
// (UTF-8 for a program whose manifest asks for it, as corval.exe's does; this
// suite runs both ways there). These cases run everywhere and say where
// Windows must behave differently.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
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

#if defined(_WIN32)
// The text of a path in the ANSI code page, as a caller of the library holds
// it; nothing when the code page has no character for some of it.
std::optional<std::string> narrowText(const fs::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty())
        return std::string();
    const int length = static_cast<int>(wide.size());
    BOOL replaced = FALSE;
    const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0, nullptr,
                                          &replaced);
    if (bytes == 0 || replaced)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, text.data(), bytes, nullptr, nullptr);
    return text;
}

bool utf8CodePage() { return GetACP() == CP_UTF8; }
#else
std::optional<std::string> narrowText(const fs::path& path) { return path.string(); }

bool utf8CodePage() { return true; }
#endif

// The narrow text of a path that every code page holds (ASCII).
std::string narrow(const fs::path& path) { return narrowText(path).value(); }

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
    EXPECT_EQ(codecs.save(narrow(target).c_str(), bytesFrom("new")), CorvalCodecs::Ok);
    EXPECT_EQ(fileContent(target), "new");
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"c.qrvl"});
}

// Windows keeps the name of a file that another handle holds open without
// delete sharing (as the C and C++ runtimes open files) from being replaced:
// save writes that file in place then, as a file stream would, and the open
// handle reads the new bytes. POSIX replaces the name, and the open handle
// keeps reading the old file.
TEST_F(FileSemantics, SaveOverAFileOpenInAnotherHandleSucceeds) {
    const fs::path target = folder / "open.qrvl";
    writeFile(target, "old bytes");
    {
        std::ifstream reader(target, std::ios::binary);
        ASSERT_TRUE(reader.is_open());
        EXPECT_EQ(codecs.save(narrow(target).c_str(), bytesFrom("new")), CorvalCodecs::Ok);
        EXPECT_EQ(fileContent(target), "new");
        EXPECT_EQ(filesAfterSave(folder), std::vector<std::string>{"open.qrvl"});
        std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
        EXPECT_EQ(seen, kWindows ? "new" : "old bytes");
    }
    EXPECT_EQ(codecs.save(narrow(target).c_str(), bytesFrom("newer")), CorvalCodecs::Ok);
    EXPECT_EQ(fileContent(target), "newer");
}

TEST_F(FileSemantics, LoadReadsAFileThatAnotherHandleWrites) {
    const fs::path target = folder / "busy.qrvl";
    std::ofstream writer(target, std::ios::binary);
    writer << "being written" << std::flush;
    CorvalBytes bytes;
    EXPECT_EQ(codecs.load(narrow(target).c_str(), bytes), CorvalCodecs::Ok);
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
    EXPECT_EQ(codecs.load(narrow(target).c_str(), bytes), CorvalCodecs::Ok);
    EXPECT_EQ(bytes.size, 4u);
    const CorvalCodecs::ErrorCode saved = codecs.save(narrow(target).c_str(), bytesFrom("new"));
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

// Names beyond ASCII: accents (which Windows' Western code page holds too),
// Cyrillic, CJK, and a character outside the Basic Multilingual Plane (a
// surrogate pair in UTF-16), each handed to the library in the narrow
// encoding. A name the code page cannot hold cannot be passed at all.
const char* const kUnicodeNames[] = {"Ünïcödé café", "фото", "写真", "🌻 flower"};

class UnicodePath : public FileSemantics, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnicodePath, EveryFileOperationReachesTheNamedFile) {
    const fs::path subfolder = folder / fromUtf8(GetParam());
    const fs::path container = subfolder / fromUtf8(std::string(GetParam()) + ".qrvl");
    const fs::path copy = subfolder / fromUtf8(std::string(GetParam()) + " copy.qrvl");
    const std::optional<std::string> container_text = narrowText(container);
    const std::optional<std::string> copy_text = narrowText(copy);
    if (!container_text || !copy_text)
        GTEST_SKIP() << "the ANSI code page cannot hold this name";
    fs::create_directories(subfolder);
    const cv::Mat image = smallImage();
    ASSERT_EQ(codecs.write(container_text->c_str(), image), CorvalCodecs::Ok);
    EXPECT_TRUE(fs::is_regular_file(container)) << *container_text;
    std::vector<fs::path> names;  // compared as paths: no narrow conversion on Windows
    for (const auto& entry : fs::directory_iterator(subfolder))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{container.filename()});
    cv::Mat restored;
    EXPECT_EQ(codecs.read(container_text->c_str(), restored), CorvalCodecs::Ok);
    EXPECT_TRUE(sameImage(restored, image));

    CorvalBytes bytes;
    ASSERT_EQ(codecs.load(container_text->c_str(), bytes), CorvalCodecs::Ok);
    EXPECT_EQ(codecs.save(copy_text->c_str(), bytes), CorvalCodecs::Ok);
    EXPECT_EQ(fileContent(copy), fileContent(container));
}

INSTANTIATE_TEST_SUITE_P(Names, UnicodePath, ::testing::ValuesIn(kUnicodeNames),
                         [](const auto& info) { return "Name" + std::to_string(info.index); });

// Bytes that are not UTF-8 (a lone 0xFF) name a file on Linux, whose names
// are bytes, and on Windows where the code page reads them (0xFF is "ÿ" in
// the Western one); under the UTF-8 code page no UTF-16 name matches them,
// and every operation is refused with the open error instead of throwing out
// of the library.
TEST_F(FileSemantics, PathThatIsNotUtf8IsANameUnlessTheCodePageIsUtf8) {
    const std::string path = narrow(folder) + "/bad\xff.qrvl";
    const bool refused = kWindows && utf8CodePage();
    const CorvalCodecs::ErrorCode expected = refused ? CorvalCodecs::FileOpenError : CorvalCodecs::Ok;
    const cv::Mat image = smallImage();
    EXPECT_EQ(codecs.write(path.c_str(), image), expected);
    cv::Mat restored;
    EXPECT_EQ(codecs.read(path.c_str(), restored), expected);
    EXPECT_EQ(codecs.save(path.c_str(), bytesFrom("bytes")), expected);
    CorvalBytes bytes;
    EXPECT_EQ(codecs.load(path.c_str(), bytes), expected);
    EXPECT_EQ(filesIn(folder).size(), refused ? 0u : 1u);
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
