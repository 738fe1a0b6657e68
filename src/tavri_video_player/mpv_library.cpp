/*
 * Opens libmpv at run time and fills a table of function pointers through which it is called.
 * Loading opens the library, resolves each entry point and then compares the API version, and the
 * first step that fails throws. Finished tables are kept per library name and shared between
 * callers.
 */
#include "tavri_video_player/mpv_library.h"

#include "tavri_common/number.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace tavri {

namespace {

// The pointer type is deduced from the table's member, so the cast follows the declaration in
// mpv's header.
template <typename Function>
void resolve(void* library, const std::string& name, const char* symbol, Function& into) {
    dlerror();
    void* address = dlsym(library, symbol);
    if (address == nullptr)
        throw MpvLibraryError(name + " has no entry point " + symbol);
    into = reinterpret_cast<Function>(address);
}

std::shared_ptr<const MpvApi> load(const std::string& name) {
    // RTLD_NOW makes unresolved functions fail here rather than at a first call during playback;
    // RTLD_LOCAL keeps the library's symbols out of later lookups.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw MpvLibraryError("cannot load " + name + ": " + (reason ? reason : "unknown reason"),
                              MpvLibraryError::Kind::missing);
    }
    // The handle is never closed: the library's own threads and exit hooks may outlive the last
    // player, and unloading it at exit would also hide what it still holds from the leak check.
    auto api = std::make_shared<MpvApi>();
    resolve(handle, name, "mpv_client_api_version", api->client_api_version);
    resolve(handle, name, "mpv_error_string", api->error_string);
    resolve(handle, name, "mpv_free", api->free);
    resolve(handle, name, "mpv_create", api->create);
    resolve(handle, name, "mpv_initialize", api->initialize);
    resolve(handle, name, "mpv_terminate_destroy", api->terminate_destroy);
    resolve(handle, name, "mpv_set_option_string", api->set_option_string);
    resolve(handle, name, "mpv_command_async", api->command_async);
    resolve(handle, name, "mpv_set_property_async", api->set_property_async);
    resolve(handle, name, "mpv_observe_property", api->observe_property);
    resolve(handle, name, "mpv_wait_event", api->wait_event);
    resolve(handle, name, "mpv_set_wakeup_callback", api->set_wakeup_callback);
    resolve(handle, name, "mpv_render_context_create", api->render_context_create);
    resolve(handle, name, "mpv_render_context_set_update_callback",
            api->render_context_set_update_callback);
    resolve(handle, name, "mpv_render_context_update", api->render_context_update);
    resolve(handle, name, "mpv_render_context_render", api->render_context_render);
    resolve(handle, name, "mpv_render_context_free", api->render_context_free);
    const unsigned long version = api->client_api_version();
    // The major version sits above the low 16 bits: 2.3 is 0x20003 and shifts to 2. A different
    // minor version is accepted.
    if ((version >> 16) != (MPV_CLIENT_API_VERSION >> 16))
        throw MpvLibraryError(name + " offers client API " +
                              number::integerText(int64_t(version >> 16)) + ", not " +
                              number::integerText(int64_t(MPV_CLIENT_API_VERSION >> 16)));
    return api;
}

}  // namespace

std::shared_ptr<const MpvApi> loadMpvLibrary(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const MpvApi>> loaded;
    std::lock_guard lock(mutex);
    // The lock is held through the load, so two threads cannot load the same name twice. When load
    // throws, the entry stays null and the next call tries again.
    auto& api = loaded[name];
    if (!api)
        api = load(name);
    return api;
}

}  // namespace tavri
