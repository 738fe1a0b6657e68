// tavri_video_player/video_player_widget: the full-screen video page's content: the video,
// letterboxed on black, with the player's desktop controls and a close button. It plays at
// once, closes its page when the video reaches its end, and shows why when it cannot play,
// with a button that tries again.
#pragma once

#include "tavri_video_player/media_player.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tavri {

class CircularProgressIndicator;
class DesktopVideoControls;
class TavriButton;
class TavriIconButton;
class TavriText;

class VideoPlayerWidget final : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* kErrorText = "Não foi possível reproduzir o vídeo.";
    static constexpr const char* kRetryText = "Tentar novamente";

    explicit VideoPlayerWidget(QString address,
                               std::unique_ptr<MediaPlayer> player = makeMediaPlayer(),
                               QWidget* parent = nullptr);
    // Leaves the window's full screen when this page had entered it.
    ~VideoPlayerWidget() override;

    const QString& address() const { return address_; }
    MediaPlayer* player() const { return player_.get(); }
    TavriIconButton* closeButton() const { return close_; }
    // The error's button that opens the address again; null while it plays.
    TavriButton* retryButton() const { return retry_; }
    DesktopVideoControls* controls() const { return controls_; }
    bool isWaitingForPicture() const;
    // The error shown (the reason under the fixed text), empty while it plays.
    QString errorReason() const { return errorReason_; }

    // Closes the video page (the overlay it lies in) and reports pageClosed once.
    void closePage();
    bool isFullScreen() const { return fullScreen_; }
    // Full screen is the window's own; leaving it, by this page or by the window system,
    // also closes the page.
    void enterFullScreen();
    void leaveFullScreen();
    // Drops the error and opens the address again.
    void retry();

  signals:
    void pageClosed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void onCompleted(bool value);
    void showError(const QString& reason);
    void placeChildren();

    QString address_;
    std::unique_ptr<MediaPlayer> player_;
    QWidget* video_;
    CircularProgressIndicator* spinner_;
    QWidget* error_ = nullptr;
    TavriButton* retry_ = nullptr;
    QString errorReason_;
    DesktopVideoControls* controls_;
    TavriIconButton* close_;
    bool closed_ = false;
    bool fullScreen_ = false;
    Qt::WindowStates windowStateBefore_;
};

}  // namespace tavri
