#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "files/FileSystem.h"
#include "files/windows/Handle.h"

namespace fs = std::filesystem;

namespace corval::files {
namespace {

// The code page that CreateFileA and the other narrow file functions read
// names in, which is what std::filesystem::path takes narrow text to be.
UINT fileNameCodePage() { return ::AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

} // namespace

std::optional<fs::path> pathFromNarrow(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    const std::size_t length = std::strlen(text);
    if (length == 0)
        return fs::path();
    if (length > INT_MAX)
        return std::nullopt;
    const UINT code_page = fileNameCodePage();
    const int bytes = static_cast<int>(length);
    // Bytes the code page does not define name no file: refused, not guessed.
    const int wide_length = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, bytes, nullptr, 0);
    if (wide_length == 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, bytes, wide.data(), wide_length);
    return fs::path(std::move(wide));
}

} // namespace corval::files
