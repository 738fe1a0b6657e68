#include "tavri_measurement_common_plugin/tavri_measurement_common_plugin.h"

#include <memory>

#include "tavri_measurement_common_plugin/tavri_measurement_common_plugin_c_api.h"

namespace tavri_measurement_common {

void TavriMeasurementCommonPlugin::registerWithRegistrar(
    tavri::plugin_host::PluginRegistrar* registrar) {
    if (registrar == nullptr)
        return;
    registrar->addPlugin(std::make_unique<TavriMeasurementCommonPlugin>());
}

TavriMeasurementCommonPlugin::~TavriMeasurementCommonPlugin() = default;

}  // namespace tavri_measurement_common

extern "C" void TavriMeasurementCommonPluginCApiRegisterWithRegistrar(
    TavriPluginRegistrarRef registrar) {
    // Nothing may unwind into the C caller; a plug-in that could not register
    // simply is not there, and the host goes on without it.
    try {
        tavri_measurement_common::TavriMeasurementCommonPlugin::registerWithRegistrar(
            tavri::plugin_host::PluginRegistrarManager::instance().registrarFor(registrar));
    } catch (...) {
    }
}
