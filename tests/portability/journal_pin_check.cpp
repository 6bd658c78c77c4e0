// Journal.dll must stay loaded once loaded, since its flush thread may be
// running: a program that loads it by itself and frees it again still finds
// it in the process. (The test programs of the suite import it, so they could
// never see it go; this one does not.)
#include <cstdio>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

int main() {
    const HMODULE loaded = LoadLibraryW(L"Journal.dll");
    if (loaded == nullptr) {
        std::printf("Journal.dll cannot be loaded (error %lu)\n", GetLastError());
        return 1;
    }
    FreeLibrary(loaded);
    if (GetModuleHandleW(L"Journal.dll") == nullptr) {
        std::printf("Journal.dll was unloaded by FreeLibrary\n");
        return 1;
    }
    std::printf("Journal.dll stays loaded after FreeLibrary\n");
    return 0;
}
