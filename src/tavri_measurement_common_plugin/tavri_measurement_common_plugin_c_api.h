/* The native plug-in library of the measuring application. Its one export
 * registers an empty plug-in object with the host's registrar: all
 * measurement work runs in the application itself, so the library opens no
 * channel, starts no thread and keeps no state. */
#ifndef TAVRI_MEASUREMENT_COMMON_PLUGIN_C_API_H
#define TAVRI_MEASUREMENT_COMMON_PLUGIN_C_API_H

#include "tavri_plugin_host/plugin_registrar_c_api.h"

#if defined(_WIN32)
#if defined(TAVRI_MEASUREMENT_COMMON_PLUGIN_BUILDING)
#define TAVRI_MEASUREMENT_COMMON_PLUGIN_API __declspec(dllexport)
#else
#define TAVRI_MEASUREMENT_COMMON_PLUGIN_API __declspec(dllimport)
#endif
#else
#define TAVRI_MEASUREMENT_COMMON_PLUGIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The file a host looks for beside the program, and the entry point's name. */
#if defined(_WIN32)
#define TAVRI_MEASUREMENT_COMMON_PLUGIN_FILE_NAME "tavri_measurement_common_plugin.dll"
#else
#define TAVRI_MEASUREMENT_COMMON_PLUGIN_FILE_NAME "libtavri_measurement_common_plugin.so"
#endif
#define TAVRI_MEASUREMENT_COMMON_PLUGIN_ENTRY_POINT \
    "TavriMeasurementCommonPluginCApiRegisterWithRegistrar"

TAVRI_MEASUREMENT_COMMON_PLUGIN_API void TavriMeasurementCommonPluginCApiRegisterWithRegistrar(
    TavriPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#endif
