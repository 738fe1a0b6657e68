// tavri_video_player/mpv_session: one mpv handle with the library it came from. The player
// and its video view share it; the handle is destroyed with the last of them.
#pragma once

#include "tavri_common/async/loop_executor.h"
#include "tavri_video_player/mpv_library.h"

#include <functional>
#include <memory>

namespace tavri {

struct MpvSession {
    // Made on the UI thread; `onWakeup` runs there each time mpv has events.
    MpvSession(std::shared_ptr<const MpvApi> api, mpv_handle* handle);
    ~MpvSession();
    MpvSession(const MpvSession&) = delete;
    MpvSession& operator=(const MpvSession&) = delete;

    // From now on mpv's wake-ups run `onWakeup` on the UI loop; stopWakeups() ends them,
    // dropping any still queued.
    void startWakeups(std::function<void()> onWakeup);
    void stopWakeups();

    std::shared_ptr<const MpvApi> api;
    mpv_handle* handle;

  private:
    static void wakeup(void* session);

    LoopExecutor executor_;
    std::function<void()> onWakeup_;
};

}  // namespace tavri
