// The plug-in object that the library registers. It has no fields and no
// work of its own; the registrar owns it until the host destroys the registrar.
#pragma once

#include "tavri_plugin_host/plugin_registrar.h"

namespace tavri_measurement_common {

class TavriMeasurementCommonPlugin final : public tavri::plugin_host::Plugin {
  public:
    // Creates one plug-in and hands it to the registrar as its sole owner.
    static void registerWithRegistrar(tavri::plugin_host::PluginRegistrar* registrar);

    TavriMeasurementCommonPlugin() = default;
    ~TavriMeasurementCommonPlugin() override;
};

}  // namespace tavri_measurement_common
