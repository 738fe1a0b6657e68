// Start-up's host for the native plug-in libraries that ship beside the
// program: each is loaded and registered when the host is made, and its
// registrar destroyed and the library unloaded when the host goes, so the
// host must live as long as the program's engine. A missing or broken plug-in
// is logged and the program goes on without it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tavri_plugin_host/native_plugin_library.h"

namespace tavri {

struct NativePluginFile {
    std::string fileName;
    std::string entryPoint;
};

class NativePluginHost {
  public:
    // The plug-ins of this program, looked for beside it; none are loaded when
    // the program's folder is unknown.
    NativePluginHost();
    NativePluginHost(const std::filesystem::path& directory,
                     const std::vector<NativePluginFile>& plugins);
    // Destroys the registrars and unloads the libraries, the last loaded first.
    ~NativePluginHost();
    NativePluginHost(const NativePluginHost&) = delete;
    NativePluginHost& operator=(const NativePluginHost&) = delete;

    // The files that were loaded and registered, in loading order.
    std::vector<std::filesystem::path> loaded() const;

    static std::vector<NativePluginFile> bundledPlugins();
    // The folder of the running program's executable; empty when the system
    // does not tell.
    static std::filesystem::path programDirectory();

  private:
    std::vector<std::unique_ptr<plugin_host::NativePluginLibrary>> libraries_;
};

}  // namespace tavri
