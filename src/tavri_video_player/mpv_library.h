// tavri_video_player/mpv_library: the media back end's library, loaded when a video is first
// opened. The program does not link it: a system without it still measures, and only the
// video page says it cannot play.
#pragma once

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tavri {

// The library could not be loaded or lacks an entry point; the message says why.
class MpvLibraryError : public std::runtime_error {
  public:
    // Missing: the loader found no such library; incompatible: it is there but not usable.
    enum class Kind { missing, incompatible };
    explicit MpvLibraryError(const std::string& message, Kind kind = Kind::incompatible)
        : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// The entry points the player uses, resolved from one loaded library.
struct MpvApi {
    decltype(&mpv_client_api_version) client_api_version = nullptr;
    decltype(&mpv_error_string) error_string = nullptr;
    decltype(&mpv_free) free = nullptr;
    decltype(&mpv_create) create = nullptr;
    decltype(&mpv_initialize) initialize = nullptr;
    decltype(&mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&mpv_set_option_string) set_option_string = nullptr;
    decltype(&mpv_command_async) command_async = nullptr;
    decltype(&mpv_set_property_async) set_property_async = nullptr;
    decltype(&mpv_observe_property) observe_property = nullptr;
    decltype(&mpv_wait_event) wait_event = nullptr;
    decltype(&mpv_set_wakeup_callback) set_wakeup_callback = nullptr;
    decltype(&mpv_render_context_create) render_context_create = nullptr;
    decltype(&mpv_render_context_set_update_callback) render_context_set_update_callback = nullptr;
    decltype(&mpv_render_context_update) render_context_update = nullptr;
    decltype(&mpv_render_context_render) render_context_render = nullptr;
    decltype(&mpv_render_context_free) render_context_free = nullptr;
};

inline constexpr const char* kMpvLibraryName = "libmpv.so.2";

// Loads `name` (once per name and process; later calls give the same table) and resolves
// every entry point. Throws MpvLibraryError naming the library and the loader's reason, or
// the first missing entry point, or a client API of another major version.
std::shared_ptr<const MpvApi> loadMpvLibrary(const std::string& name = kMpvLibraryName);

}  // namespace tavri
