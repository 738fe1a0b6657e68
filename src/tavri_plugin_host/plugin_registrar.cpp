#include "tavri_plugin_host/plugin_registrar.h"

#include <utility>

namespace tavri::plugin_host {

PluginRegistrar::~PluginRegistrar() {
    // A later plug-in may rely on an earlier one, never the other way round.
    while (!plugins_.empty())
        plugins_.pop_back();
}

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin) {
    if (plugin)
        plugins_.push_back(std::move(plugin));
}

PluginRegistrarManager& PluginRegistrarManager::instance() {
    // Lives in the plug-in library; it is destroyed when the library is
    // unloaded or the process ends, whichever comes first.
    static PluginRegistrarManager manager;
    return manager;
}

PluginRegistrar* PluginRegistrarManager::registrarFor(TavriPluginRegistrarRef handle) {
    if (handle == nullptr)
        return nullptr;
    auto found = registrars_.find(handle);
    if (found != registrars_.end())
        return found->second.get();
    auto registrar = std::make_unique<PluginRegistrar>(handle);
    PluginRegistrar* raw = registrar.get();
    registrars_.emplace(handle, std::move(registrar));
    TavriPluginRegistrarSetDestructionHandler(handle,
                                              &PluginRegistrarManager::onRegistrarDestroyed);
    return raw;
}

void PluginRegistrarManager::onRegistrarDestroyed(TavriPluginRegistrarRef handle) {
    auto& registrars = instance().registrars_;
    auto found = registrars.find(handle);
    if (found == registrars.end())
        return;
    // Out of the map before the plug-ins go, so that nothing they do on the
    // way out can find a half-destroyed registrar.
    std::unique_ptr<PluginRegistrar> registrar = std::move(found->second);
    registrars.erase(found);
}

PluginRegistrarManager::~PluginRegistrarManager() {
    // A handler left behind would point into unloaded code.
    for (auto& [handle, registrar] : registrars_)
        TavriPluginRegistrarSetDestructionHandler(handle, nullptr);
    registrars_.clear();
}

}  // namespace tavri::plugin_host
