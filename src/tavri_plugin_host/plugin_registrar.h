// The C++ side of the plug-in registrar, compiled into each plug-in library:
// the plug-in base class, the registrar object that owns a library's plug-ins,
// and the manager that keeps one registrar object per host handle.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "tavri_plugin_host/plugin_registrar_c_api.h"

namespace tavri::plugin_host {

// A plug-in is owned by the registrar it was added to and destroyed through
// this virtual destructor when the host destroys that registrar.
class Plugin {
  public:
    Plugin() = default;
    virtual ~Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
};

class PluginRegistrar {
  public:
    explicit PluginRegistrar(TavriPluginRegistrarRef handle) : handle_(handle) {}
    // Destroys the plug-ins, the last added first.
    virtual ~PluginRegistrar();
    PluginRegistrar(const PluginRegistrar&) = delete;
    PluginRegistrar& operator=(const PluginRegistrar&) = delete;

    TavriPluginRegistrarRef handle() const { return handle_; }

    // The registrar becomes the plug-in's only owner. A null plug-in is ignored.
    void addPlugin(std::unique_ptr<Plugin> plugin);

  private:
    TavriPluginRegistrarRef handle_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

// One per plug-in library. Called on the host's main thread only, like the
// registrar functions of the C API.
class PluginRegistrarManager {
  public:
    static PluginRegistrarManager& instance();

    // The registrar object of this handle, made on the first request and kept
    // until the host destroys the handle; null for a null handle.
    PluginRegistrar* registrarFor(TavriPluginRegistrarRef handle);

    // Drops every registrar object (and so every plug-in) and detaches from
    // their handles, which the host may still destroy afterwards.
    ~PluginRegistrarManager();

  private:
    PluginRegistrarManager() = default;
    static void onRegistrarDestroyed(TavriPluginRegistrarRef handle);

    std::map<TavriPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace tavri::plugin_host
