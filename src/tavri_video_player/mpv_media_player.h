// tavri_video_player/mpv_media_player: the media player over libmpv, which is loaded when the
// first video opens. Its events come from mpv's threads and are handled on the UI loop.
#pragma once

#include "tavri_video_player/media_player.h"

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

namespace tavri {

class MpvVideoView;
struct MpvSession;

// What an mpv error code means, in the user's words.
QString mpvErrorText(int code);

class MpvMediaPlayer final : public MediaPlayer {
    Q_OBJECT

  public:
    explicit MpvMediaPlayer(MediaPlayerOptions options, QObject* parent = nullptr);
    // Frees the video view's renderer first when the view is still there.
    ~MpvMediaPlayer() override;

    // Also after a failure: it tries again.
    void open(const QString& address) override;
    void setPaused(bool paused) override;
    bool isPaused() const override { return paused_; }
    void seek(double seconds) override;
    void previous() override;
    void next() override;
    QWidget* createVideoView(QWidget* parent) override;

    const MediaPlayerOptions& options() const { return options_; }

  private:
    friend class MpvVideoView;

    // Loads the library, makes and configures the handle; throws with the reason.
    void startSession();
    void drainEvents();
    void handlePropertyChange(uint64_t id, const void* property);
    void loadPending();
    void command(const std::vector<std::string>& words);
    void renderReady();
    // `reason` is for the user; the back end's own words go to the log.
    void fail(const QString& reason, const std::string& backEndWords);

    MediaPlayerOptions options_;
    std::shared_ptr<MpvSession> session_;
    QPointer<MpvVideoView> view_;
    QString pendingAddress_;
    bool renderReady_ = false;
    bool paused_ = false;
    double position_ = 0;
    double duration_ = 0;
    double buffered_ = 0;
};

}  // namespace tavri
