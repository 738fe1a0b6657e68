/*
 * Loads native plug-ins from one folder and keeps their handles in libraries_, in loading order.
 * The default constructor feeds programDirectory and bundledPlugins to the other one; loaded() and
 * the destructor then work from that list.
 */
#include "tavri_app_host/native_plugin_host.h"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "tavri_common/logging.h"
#include "tavri_measurement_common_plugin/tavri_measurement_common_plugin_c_api.h"

namespace tavri {
namespace {

Logger& log() {
    return Logger::get("NativePluginHost");
}

}  // namespace

NativePluginHost::NativePluginHost() : NativePluginHost(programDirectory(), bundledPlugins()) {}

NativePluginHost::NativePluginHost(const std::filesystem::path& directory,
                                   const std::vector<NativePluginFile>& plugins) {
    // Without a folder the file name alone would reach the loader, which looks
    // bare names up on the library path: some other library of that name could
    // be loaded and run.
    if (directory.empty()) {
        // An empty list loses nothing by the unknown folder, so it gives no warning.
        if (!plugins.empty())
            log().warning("Native plug-ins not loaded: the program's folder is unknown");
        return;
    }
    for (const auto& plugin : plugins) {
        std::filesystem::path file = directory / plugin.fileName;
        try {
            // When load throws, nothing is appended: the failure is logged and the loop goes on to
            // the next plug-in.
            libraries_.push_back(plugin_host::NativePluginLibrary::load(file, plugin.entryPoint));
            log().info("Registered native plug-in " + file.string());
        } catch (const std::exception& error) {
            log().warning("Native plug-in not registered, going on without it", error);
        }
    }
}

NativePluginHost::~NativePluginHost() {
    // A vector's own destructor does not promise an order for its elements, so popping from the
    // back is what makes the last loaded go first.
    while (!libraries_.empty())
        libraries_.pop_back();
}

std::vector<std::filesystem::path> NativePluginHost::loaded() const {
    std::vector<std::filesystem::path> files;
    for (const auto& library : libraries_)
        files.push_back(library->file());
    return files;
}

std::vector<NativePluginFile> NativePluginHost::bundledPlugins() {
    return {
        {TAVRI_MEASUREMENT_COMMON_PLUGIN_FILE_NAME, TAVRI_MEASUREMENT_COMMON_PLUGIN_ENTRY_POINT}};
}

std::filesystem::path NativePluginHost::programDirectory() {
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        // A path that does not fit is cut and the buffer's size returned, so only a smaller length
        // means a whole path. Otherwise the buffer doubles, from 260 characters to 520, and the
        // call is repeated.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code error;
    // The link names the running executable whatever the working directory or argv[0]; with the
    // error code passed, a failed read gives an empty path instead of throwing.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return program.parent_path();
#endif
}

}  // namespace tavri
