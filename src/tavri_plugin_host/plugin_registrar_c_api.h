/* The host's plug-in registrar as plain C: the only thing a native plug-in
 * library and the program that loads it share across the library boundary.
 *
 * The host creates one registrar per plug-in library, hands its opaque handle
 * to the library's entry point and destroys it at shut-down, before it unloads
 * the library. A plug-in learns of that destruction through the handler it
 * installs, which is where it drops everything it registered.
 *
 * Registrars are created, handed out and destroyed on the host's main thread;
 * none of these functions may be called concurrently for the same registrar.
 */
#ifndef TAVRI_PLUGIN_HOST_PLUGIN_REGISTRAR_C_API_H
#define TAVRI_PLUGIN_HOST_PLUGIN_REGISTRAR_C_API_H

#if defined(_WIN32)
#if defined(TAVRI_PLUGIN_HOST_BUILDING)
#define TAVRI_PLUGIN_HOST_API __declspec(dllexport)
#else
#define TAVRI_PLUGIN_HOST_API __declspec(dllimport)
#endif
#else
#define TAVRI_PLUGIN_HOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavriPluginRegistrar* TavriPluginRegistrarRef;

/* Called once, while the host destroys the registrar; the handle is still
 * valid during the call and dangling after it. */
typedef void (*TavriPluginRegistrarDestructionHandler)(TavriPluginRegistrarRef registrar);

/* The shape of every plug-in library's entry point. */
typedef void (*TavriPluginRegisterWithRegistrarFunction)(TavriPluginRegistrarRef registrar);

/* Host side. Create gives null only when memory has run out; Destroy of
 * null does nothing. */
TAVRI_PLUGIN_HOST_API TavriPluginRegistrarRef TavriPluginRegistrarCreate(void);
TAVRI_PLUGIN_HOST_API void TavriPluginRegistrarDestroy(TavriPluginRegistrarRef registrar);

/* Plug-in side. A registrar keeps one handler: a later call replaces it, and
 * null removes it (a plug-in library that is unloaded first must do that). */
TAVRI_PLUGIN_HOST_API void TavriPluginRegistrarSetDestructionHandler(
    TavriPluginRegistrarRef registrar, TavriPluginRegistrarDestructionHandler handler);

#ifdef __cplusplus
}
#endif

#endif
