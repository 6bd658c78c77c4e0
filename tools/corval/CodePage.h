#pragma once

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

#if !defined(_WIN32)
// Elsewhere arguments are the bytes typed.
inline std::optional<std::string> argumentLostToTheCodePage(int, char**) { return std::nullopt; }
#endif

} // namespace corval::tool
