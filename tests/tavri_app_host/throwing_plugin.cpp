// A plug-in library whose entry point lets an exception out, as a careless
// third-party one might.
#include <stdexcept>

extern "C" __attribute__((visibility("default"))) void
TavriMeasurementCommonPluginCApiRegisterWithRegistrar(void*) {
    throw std::runtime_error("registration exploded");
}
