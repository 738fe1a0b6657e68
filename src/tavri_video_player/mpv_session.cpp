#include "tavri_video_player/mpv_session.h"

namespace tavri {

MpvSession::MpvSession(std::shared_ptr<const MpvApi> mpv, mpv_handle* mpvHandle)
    : api(std::move(mpv)), handle(mpvHandle) {}

MpvSession::~MpvSession() {
    stopWakeups();
    // Stops playback and joins mpv's own threads; quick once nothing plays.
    api->terminate_destroy(handle);
}

void MpvSession::startWakeups(std::function<void()> onWakeup) {
    onWakeup_ = std::move(onWakeup);
    api->set_wakeup_callback(handle, &MpvSession::wakeup, this);
}

void MpvSession::stopWakeups() {
    api->set_wakeup_callback(handle, nullptr, nullptr);
    executor_.shutdown();
}

void MpvSession::wakeup(void* context) {
    // On one of mpv's threads: only a hand-off to the UI loop.
    auto* session = static_cast<MpvSession*>(context);
    session->executor_.post([session] {
        if (session->onWakeup_)
            session->onWakeup_();
    });
}

}  // namespace tavri
