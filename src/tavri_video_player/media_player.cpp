/*
 * Makes the video page's player: from the process-wide factory when one is set, otherwise an mpv
 * player with default options; an empty factory means the default.
 */
#include "tavri_video_player/media_player.h"

#include "tavri_video_player/mpv_media_player.h"

namespace tavri {

namespace {

MediaPlayerFactory& factory() {
    static MediaPlayerFactory replaced;
    return replaced;
}

}  // namespace

std::unique_ptr<MediaPlayer> makeMediaPlayer() {
    if (factory())
        return factory()();
    return std::make_unique<MpvMediaPlayer>(MediaPlayerOptions{});
}

void setMediaPlayerFactory(MediaPlayerFactory replacement) {
    factory() = std::move(replacement);
}

}  // namespace tavri
