// tavri_video_player/desktop_video_controls: the player's controls on a desktop: a seek bar
// above a bar of skip-previous, play/pause and skip-next buttons. They show while the pointer
// moves and fade out 30 s after it last moved.
#pragma once

#include "tavri_design_system/tokens/tavri_colors.h"

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace tavri {

class MediaPlayer;

class DesktopVideoControls final : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kButtonBarHeight = 56;
    // The glyph's size; a click hits the box around it.
    static constexpr int kButtonSize = 28;
    static constexpr int kButtonBox = 44;
    static constexpr int kSeekAreaHeight = 36;
    static constexpr double kSeekBarHeight = 3.2;
    static constexpr double kSeekBarHoveredHeight = 5.6;
    static constexpr int kThumbSize = 12;
    static constexpr int kVisibleAfterMoveMs = 30'000;
    static constexpr int kFadeMs = 150;

    // Covers `parent` (the video's stack) and drives `player`, which must outlive it.
    DesktopVideoControls(MediaPlayer* player, QWidget* parent);

    bool controlsVisible() const { return visible_; }
    // The pointer moved: show the controls and restart the 30 s.
    void pointerMoved();

    // Where each part is, in the widget, for the current size (a button: its clickable box).
    QRectF seekArea() const;
    QRectF previousButton() const;
    QRectF playPauseButton() const;
    QRectF nextButton() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setShown(bool shown);
    void seekTo(double x);
    void paintSeekBar(QPainter& painter) const;
    void paintButtons(QPainter& painter) const;

    MediaPlayer* player_;
    QTimer hideTimer_;
    QVariantAnimation fade_;
    double opacity_ = 1;
    bool visible_ = true;
    bool seekHovered_ = false;
    bool dragging_ = false;
    bool paused_ = false;
    double position_ = 0;
    double duration_ = 0;
    double buffered_ = 0;
};

}  // namespace tavri
