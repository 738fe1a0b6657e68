#include "tavri_plugin_host/plugin_registrar_c_api.h"

#include <new>

struct TavriPluginRegistrar {
    TavriPluginRegistrarDestructionHandler destructionHandler = nullptr;
};

extern "C" {

TavriPluginRegistrarRef TavriPluginRegistrarCreate(void) {
    // No exception may cross into a C caller.
    return new (std::nothrow) TavriPluginRegistrar();
}

void TavriPluginRegistrarDestroy(TavriPluginRegistrarRef registrar) {
    if (registrar == nullptr)
        return;
    // Taken out first so that a handler which touches the registrar again
    // cannot run twice.
    TavriPluginRegistrarDestructionHandler handler = registrar->destructionHandler;
    registrar->destructionHandler = nullptr;
    if (handler != nullptr)
        handler(registrar);
    delete registrar;
}

void TavriPluginRegistrarSetDestructionHandler(TavriPluginRegistrarRef registrar,
                                               TavriPluginRegistrarDestructionHandler handler) {
    if (registrar == nullptr)
        return;
    registrar->destructionHandler = handler;
}

}  // extern "C"
