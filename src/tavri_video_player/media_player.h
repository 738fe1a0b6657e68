// tavri_video_player/media_player: what the video page needs of a media back end: open an
// address and play it at once, pause, seek, report progress and the end of playback, and
// give the view that shows its pictures.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace tavri {

class MediaPlayer : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;
    ~MediaPlayer() override = default;

    // Opens `address` and starts playing it. A failure to start (no back end, an address it
    // refuses) is reported through `failed`, never thrown.
    virtual void open(const QString& address) = 0;
    virtual void setPaused(bool paused) = 0;
    virtual bool isPaused() const = 0;
    // To `seconds` from the start.
    virtual void seek(double seconds) = 0;
    // The playlist's previous or next entry; nothing when there is none.
    virtual void previous() = 0;
    virtual void next() = 0;

    // The view showing the pictures, made once and owned by the caller; bound to this
    // player, it must go before the player does.
    virtual QWidget* createVideoView(QWidget* parent) = 0;

  signals:
    // The value of the end-of-playback flag each time it is reported (false once the media
    // is loaded, true at its end).
    void completed(bool value);
    // The first picture after opening (or after a seek) is about to show.
    void playbackStarted();
    void pausedChanged(bool paused);
    // Seconds: where playback is, how long the media is and how far it is buffered.
    void progress(double position, double duration, double buffered);
    // The media cannot be played; `reason` says why, in Portuguese for the user.
    void failed(const QString& reason);
};

struct MediaPlayerOptions {
    // The back end's video output: "libmpv" draws into the page's view; "null" decodes and
    // shows nothing (tests).
    QString videoOutput = QStringLiteral("libmpv");
    QString audioOutput;  // empty: the back end's choice
    std::string library = "libmpv.so.2";
};

using MediaPlayerFactory = std::function<std::unique_ptr<MediaPlayer>()>;

// The player a video page makes: the libmpv one with the default options, unless replaced.
std::unique_ptr<MediaPlayer> makeMediaPlayer();
// Replaces what makeMediaPlayer() makes (an empty factory brings the default back); for tests.
void setMediaPlayerFactory(MediaPlayerFactory factory);

}  // namespace tavri
