// The background flush thread runs this library's code and may be running at
// any moment after a line was logged: the DLL pins itself when it is loaded,
// so that no FreeLibrary of its users unloads it under that thread (on other
// systems the linker's "nodelete" flag does the same).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// Any address inside the DLL names it.
const char kInsideThisModule = 0;

bool pinThisModule() {
    HMODULE self = nullptr;
    return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                reinterpret_cast<LPCWSTR>(&kInsideThisModule), &self) != 0;
}

[[maybe_unused]] const bool pinned = pinThisModule();

} // namespace
