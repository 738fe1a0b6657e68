/*
 * Loads a native plug-in library and ties its lifetime to one registrar. Three small functions
 * hide the difference between the Windows and the dlopen loaders, so load and the destructor are
 * written once. Loading checks the file, opens the module, finds the entry point, creates the
 * registrar and calls the entry point; a failure on the way undoes the steps already taken before
 * it throws.
 */
#include "tavri_plugin_host/native_plugin_library.h"

#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tavri::plugin_host {
namespace {

#if defined(_WIN32)

void* openModule(const std::filesystem::path& file, std::string& error) {
    // The altered search path finds the plug-in's own dependencies beside it.
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
        error = std::system_category().message(static_cast<int>(GetLastError()));
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* module, const std::string& name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name.c_str()));
}

void closeModule(void* module) {
    FreeLibrary(reinterpret_cast<HMODULE>(module));
}

#else

void* openModule(const std::filesystem::path& file, std::string& error) {
    // Local, so that two plug-ins never resolve each other's symbols.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes an unresolved function fail the load here instead of at its first call.
    if (module == nullptr) {
        // Reading the message also clears it, so dlerror is called once and its result kept.
        const char* text = dlerror();
        error = text != nullptr ? text : "unknown error";
    }
    return module;
}

void* findSymbol(void* module, const std::string& name) {
    return dlsym(module, name.c_str());
}

void closeModule(void* module) {
    dlclose(module);
}

#endif

}  // namespace

std::unique_ptr<NativePluginLibrary> NativePluginLibrary::load(const std::filesystem::path& file,
                                                               const std::string& entryPoint) {
    std::error_code ignored;
    // With an error code the check gives false instead of throwing, so a path that cannot be
    // examined also ends in a NativePluginError.
    if (!std::filesystem::is_regular_file(file, ignored)) {
        throw NativePluginError("native plug-in library not found: " + file.string());
    }
    std::string error;
    void* module = openModule(file, error);
    if (module == nullptr)
        throw NativePluginError("cannot load native plug-in library " + file.string() + ": " +
                                error);

    auto entry =
        reinterpret_cast<TavriPluginRegisterWithRegistrarFunction>(findSymbol(module, entryPoint));
    if (entry == nullptr) {
        closeModule(module);
        throw NativePluginError("native plug-in library " + file.string() + " has no entry point " +
                                entryPoint);
    }
    TavriPluginRegistrarRef registrar = TavriPluginRegistrarCreate();
    if (registrar == nullptr) {
        closeModule(module);
        throw NativePluginError("no memory for the registrar of " + file.string());
    }
    try {
        // The plug-in may install its destruction handler during this call, so the registrar must
        // already exist.
        entry(registrar);
    } catch (...) {
        // An entry point ought to catch everything itself; one that does not
        // must not leave its half-made registration behind.
        TavriPluginRegistrarDestroy(registrar);
        closeModule(module);
        throw NativePluginError("native plug-in library " + file.string() +
                                " failed while registering");
    }
    // From here the object owns both module and registrar. The constructor is private, which rules
    // out std::make_unique.
    return std::unique_ptr<NativePluginLibrary>(new NativePluginLibrary(file, module, registrar));
}

NativePluginLibrary::~NativePluginLibrary() {
    // This runs the handler the plug-in installed, which is code inside the module; unloading
    // first would leave the call pointing at unmapped memory.
    TavriPluginRegistrarDestroy(registrar_);
    closeModule(module_);
}

}  // namespace tavri::plugin_host
