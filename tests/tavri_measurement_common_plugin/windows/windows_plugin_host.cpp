// Loads the plug-in DLL beside this program the way the application's
// start-up does, registers it, destroys the registrar and unloads it.
// Prints one line and exits 0 when every step worked.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tavri_measurement_common_plugin/tavri_measurement_common_plugin_c_api.h"
#include "tavri_plugin_host/native_plugin_library.h"

int main() {
    std::wstring program(MAX_PATH, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0 || length >= program.size()) {
        std::puts("cannot find this program's folder");
        return 1;
    }
    program.resize(length);
    std::filesystem::path dll =
        std::filesystem::path(program).parent_path() / TAVRI_MEASUREMENT_COMMON_PLUGIN_FILE_NAME;
    try {
        auto library = tavri::plugin_host::NativePluginLibrary::load(
            dll, TAVRI_MEASUREMENT_COMMON_PLUGIN_ENTRY_POINT);
        if (library->registrar() == nullptr) {
            std::puts("no registrar");
            return 1;
        }
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
    std::puts("registered and released the plug-in");
    return 0;
}
