// The host side of one native plug-in library: loaded, handed a registrar of
// its own through its entry point, and at the end the registrar destroyed
// before the library is unloaded (the plug-in's code must outlive its objects).
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "tavri_plugin_host/plugin_registrar_c_api.h"

namespace tavri::plugin_host {

// Why a library could not be loaded or registered; the text names the file.
class NativePluginError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class NativePluginLibrary {
  public:
    // Loads the library, looks up the entry point by its plain name and calls
    // it with a new registrar. Throws NativePluginError and leaves nothing
    // loaded when the file is missing, is no loadable library for this
    // system, or has no such entry point.
    static std::unique_ptr<NativePluginLibrary> load(const std::filesystem::path& file,
                                                     const std::string& entryPoint);

    ~NativePluginLibrary();
    NativePluginLibrary(const NativePluginLibrary&) = delete;
    NativePluginLibrary& operator=(const NativePluginLibrary&) = delete;

    const std::filesystem::path& file() const { return file_; }
    TavriPluginRegistrarRef registrar() const { return registrar_; }

  private:
    NativePluginLibrary(std::filesystem::path file, void* module, TavriPluginRegistrarRef registrar)
        : file_(std::move(file)), module_(module), registrar_(registrar) {}

    std::filesystem::path file_;
    void* module_;
    TavriPluginRegistrarRef registrar_;
};

}  // namespace tavri::plugin_host
