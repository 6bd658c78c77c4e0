/*
 * Converts between text in the ANSI code page and the wide paths of Windows, and finds arguments
 * that the code page could not carry. The check does not judge argv, where the loss has already
 * happened: it takes the wide command line, tries each argument against the code page and words a
 * refusal for the first that does not fit. Both path conversions call Windows twice, once for the
 * length and once to fill a string of that length.
 */
#include "CodePage.h"

#include <cwchar>
#include <memory>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

namespace corval::tool {
namespace {

// CommandLineToArgvW returns a single block for the pointers and their strings, which has to go
// back through the Windows LocalFree and not delete. The leading :: reaches that function past
// this type of the same name.
struct LocalFree {
    void operator()(LPWSTR* block) const { ::LocalFree(block); }
};

// Whether the ANSI code page holds every character of text, with no "best
// fit" stand-in (an "a" for an "ä", a "?" for a "ф").
bool codePageHolds(const wchar_t* text) {
    const int length = static_cast<int>(std::wcslen(text));
    // Windows treats a length of 0 as an error and returns 0, which the test at the end would take
    // for a lost character.
    if (length == 0)
        return true;
    BOOL replaced = FALSE;
    const int bytes =
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, length, nullptr, 0, nullptr, &replaced);
    return bytes > 0 && !replaced;
}

std::string refusal(int index, const char* as_received) {
    return "argument " + std::to_string(index) + " (\"" + as_received +
           "\") holds a character that this system's code page (" + std::to_string(::GetACP()) +
           ") cannot hold, and Windows did not give the tool the UTF-8 code page its manifest asks for; "
           "rename the file, or turn on \"Beta: Use Unicode UTF-8 for worldwide language support\"";
}

} // namespace

std::filesystem::path pathOfArgument(const std::string& text) {
    const int length = static_cast<int>(text.size());
    const int wide_length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), wide_length);
    return wide;
}

std::string argumentOfPath(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    const int wide_length = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_length, text.data(), length, nullptr, nullptr);
    return text;
}

std::optional<std::string> argumentLostToTheCodePage(int argc, char** argv) {
    if (::GetACP() == CP_UTF8)
        return std::nullopt;
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFree> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!wide)
        return std::nullopt;
    // Argument 0 is the program itself. The wide list and argv are split separately, so the loop
    // stays within the shorter of the two.
    for (int i = 1; i < count && i < argc; ++i)
        if (!codePageHolds(wide.get()[i]))
            return refusal(i, argv[i]);
    return std::nullopt;
}

} // namespace corval::tool
