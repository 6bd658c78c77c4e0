#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corval::tool {

// On Windows the tool's arguments reach main, and the library reads its
// paths, in the ANSI code page. The tool's manifest asks for UTF-8 as that
// code page; where Windows does not grant it (before Windows 10 1903, or
// under a system policy), an argument with a character the code page cannot
// hold arrives changed, and would name another file or none. This says which
// argument that is, or nothing when every one arrived as typed.
std::optional<std::string> argumentLostToTheCodePage(int argc, char** argv);

// The path that an argument names for the file functions, fopen and the
// library: on Windows its text read in the ANSI code page, which libstdc++'s
// std::filesystem does not do there (it takes each byte for a character).
std::filesystem::path pathOfArgument(const std::string& text);

// The other way: a path as an argument would name it, in the ANSI code page
// on Windows.
std::string argumentOfPath(const std::filesystem::path& path);

#if !defined(_WIN32)
// Elsewhere arguments are the bytes typed.
inline std::optional<std::string> argumentLostToTheCodePage(int, char**) { return std::nullopt; }
inline std::filesystem::path pathOfArgument(const std::string& text) { return text; }
inline std::string argumentOfPath(const std::filesystem::path& path) { return path.string(); }
#endif

} // namespace corval::tool
