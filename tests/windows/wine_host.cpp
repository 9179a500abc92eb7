/*
 * Asks the loaded ntdll.dll for its wine_get_version export and returns that string, or an empty
 * one when the module or the export is absent.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "wine_host.h"

namespace vantor {

std::string WineVersion() {
    using VersionFunction = const char* (*)();
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) {
        return {};
    }
    FARPROC found = GetProcAddress(ntdll, "wine_get_version");
    if (found == nullptr) {
        return {};
    }
    const auto version = reinterpret_cast<VersionFunction>(reinterpret_cast<void*>(found));
    return version();
}

} // namespace vantor
