/*
 * Draws the seek bar and buttons by hand over the video and turns pointer input into calls on the
 * player. The player's signals fill the cached pause state, position, duration and buffered end;
 * each update only schedules a repaint, which reads those fields. Painting and hit testing take
 * their rectangles from the same functions, so both follow the widget's current size. Visibility
 * is separate: pointer activity shows the controls and restarts a timer, and the timer's end
 * starts the fade that lowers the opacity.
 */
#include "tavri_video_player/desktop_video_controls.h"

#include "tavri_design_system/tokens/motion.h"
#include "tavri_video_player/media_player.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tavri {

namespace {

QColor white(double alpha) {
    QColor colour(Qt::white);
    colour.setAlphaF(float(alpha));
    return colour;
}

// The glyphs fill the height of their box, as an icon font's glyph of that size would.
QRectF glyphBox(const QRectF& button) {
    // The glyph is centred in the larger click box: 28 in a box of 44 leaves 8 on each side that
    // still takes clicks.
    const double side = DesktopVideoControls::kButtonSize;
    return QRectF(button.center().x() - side / 2, button.center().y() - side / 2, side, side);
}

// The left inset is twice the right one, which shifts the triangle right: in a box 28 wide it runs
// from 4.48 to 25.76.
void paintPlay(QPainter& painter, const QRectF& box) {
    QPainterPath path;
    path.moveTo(box.left() + box.width() * 0.16, box.top());
    path.lineTo(box.right() - box.width() * 0.08, box.center().y());
    path.lineTo(box.left() + box.width() * 0.16, box.bottom());
    path.closeSubpath();
    painter.drawPath(path);
}

void paintPause(QPainter& painter, const QRectF& box) {
    // In a box 28 wide each bar is 8.4 wide, at 3.36 and at 16.24, which leaves a gap of 4.48
    // between them.
    const double bar = box.width() * 0.3;
    painter.drawRect(QRectF(box.left() + box.width() * 0.12, box.top(), bar, box.height()));
    painter.drawRect(QRectF(box.right() - box.width() * 0.12 - bar, box.top(), bar, box.height()));
}

// A bar and a triangle pointing away from it; `forward` mirrors it.
void paintSkip(QPainter& painter, const QRectF& box, bool forward) {
    painter.save();
    if (forward) {
        // Flips about the box's centre: the last transform applies first, so the centre moves to
        // the origin, x changes sign and the centre moves back. The surrounding save and restore
        // keep the flip from later drawing.
        painter.translate(box.center());
        painter.scale(-1, 1);
        painter.translate(-box.center());
    }
    const double barRight = box.left() + box.width() * 0.26;
    painter.drawRect(
        QRectF(box.left() + box.width() * 0.1, box.top(), box.width() * 0.16, box.height()));
    QPainterPath path;
    path.moveTo(barRight, box.center().y());
    path.lineTo(box.right() - box.width() * 0.1, box.top());
    path.lineTo(box.right() - box.width() * 0.1, box.bottom());
    path.closeSubpath();
    painter.drawPath(path);
    painter.restore();
}

}  // namespace

DesktopVideoControls::DesktopVideoControls(MediaPlayer* player, QWidget* parent)
    : QWidget(parent), player_(player) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt sends move events only while a button is held, and hovering would not
    // show the controls.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(kVisibleAfterMoveMs);
    connect(&hideTimer_, &QTimer::timeout, this, [this] { setShown(false); });
    fade_.setEasingCurve(Motion::easeInOut());
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toDouble();
        update();
    });
    connect(player_, &MediaPlayer::pausedChanged, this, [this](bool paused) {
        paused_ = paused;
        update();
    });
    connect(player_, &MediaPlayer::progress, this,
            [this](double position, double duration, double buffered) {
                // During a drag the thumb follows the pointer; the player's reports would pull it
                // back to where playback still is.
                if (!dragging_)
                    position_ = position;
                duration_ = duration;
                buffered_ = buffered;
                update();
            });
    // The filter lets this widget follow the parent's later resizes; the call below sets the first
    // size.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    // The controls start visible, so the countdown must start here for them to fade when the
    // pointer never moves.
    hideTimer_.start();
}

bool DesktopVideoControls::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void DesktopVideoControls::pointerMoved() {
    setShown(true);
    hideTimer_.start();
}

// A call for the state already set returns early, so a stream of pointer moves does not restart
// the fade. A change in mid-fade starts from the current opacity, without a jump.
void DesktopVideoControls::setShown(bool shown) {
    if (shown == visible_)
        return;
    visible_ = shown;
    fade_.stop();
    fade_.setDuration(Motion::duration(kFadeMs));
    fade_.setStartValue(opacity_);
    fade_.setEndValue(shown ? 1.0 : 0.0);
    // With a zero duration the end state is set directly, without running the animation.
    if (fade_.duration() == 0) {
        opacity_ = shown ? 1.0 : 0.0;
        update();
        return;
    }
    fade_.start();
}

QRectF DesktopVideoControls::seekArea() const {
    // In a widget of 800 by 600 the area spans x 16 to 784 and y 508 to 544, right above the
    // button bar.
    return QRectF(16, height() - kButtonBarHeight - kSeekAreaHeight, width() - 32, kSeekAreaHeight);
}

QRectF DesktopVideoControls::previousButton() const {
    // Centres the box in the bar: at height 600 the top is 600 - 56 + 6 = 550. The three buttons
    // then start at x 8, 60 and 112.
    const double top = height() - kButtonBarHeight + (kButtonBarHeight - kButtonBox) / 2.0;
    return QRectF(8, top, kButtonBox, kButtonBox);
}

QRectF DesktopVideoControls::playPauseButton() const {
    return previousButton().translated(kButtonBox + 8, 0);
}

QRectF DesktopVideoControls::nextButton() const {
    return playPauseButton().translated(kButtonBox + 8, 0);
}

void DesktopVideoControls::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    paintSeekBar(painter);
    paintButtons(painter);
}

void DesktopVideoControls::paintSeekBar(QPainter& painter) const {
    const QRectF area = seekArea();
    const double barHeight = seekHovered_ ? kSeekBarHoveredHeight : kSeekBarHeight;
    const QRectF bar(area.left(), area.center().y() - barHeight / 2, area.width(), barHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(seekHovered_ ? 0.24 : 0.30));
    painter.drawRect(bar);
    // Until a duration is known only the bare track shows, and the divisions below are not
    // reached.
    if (duration_ <= 0)
        return;
    // Turns seconds into a length along the bar, clamped to its ends: 30 s of 120 s on a bar 768
    // wide gives 192.
    const auto part = [&](double seconds) {
        return std::clamp(seconds / duration_, 0.0, 1.0) * bar.width();
    };
    painter.setBrush(white(0.30));
    painter.drawRect(QRectF(bar.left(), bar.top(), part(buffered_), bar.height()));
    QColor yellow = QColor::fromRgba(colors(this).primaryYellow());
    QColor played = yellow;
    played.setAlphaF(0.30f);
    painter.setBrush(played);
    painter.drawRect(QRectF(bar.left(), bar.top(), part(position_), bar.height()));
    painter.setBrush(yellow);
    painter.drawEllipse(QPointF(bar.left() + part(position_), bar.center().y()), kThumbSize / 2.0,
                        kThumbSize / 2.0);
}

void DesktopVideoControls::paintButtons(QPainter& painter) const {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    paintSkip(painter, glyphBox(previousButton()), false);
    if (paused_)
        paintPlay(painter, glyphBox(playPauseButton()));
    else
        paintPause(painter, glyphBox(playPauseButton()));
    paintSkip(painter, glyphBox(nextButton()), true);
}

void DesktopVideoControls::seekTo(double x) {
    if (duration_ <= 0)
        return;
    const QRectF area = seekArea();
    // At x 208 in a widget 800 wide, (208 - 16) / 768 = 0.25, so a video of 120 s goes to 30 s.
    // The clamp keeps a drag beyond either end within the video.
    position_ = std::clamp((x - area.left()) / area.width(), 0.0, 1.0) * duration_;
    player_->seek(position_);
    update();
}

void DesktopVideoControls::mouseMoveEvent(QMouseEvent* event) {
    pointerMoved();
    const bool over = seekArea().contains(event->position());
    if (over != seekHovered_) {
        seekHovered_ = over;
        update();
    }
    if (dragging_)
        seekTo(event->position().x());
    QWidget::mouseMoveEvent(event);
}

void DesktopVideoControls::mousePressEvent(QMouseEvent* event) {
    pointerMoved();
    if (event->button() != Qt::LeftButton || !visible_) {
        event->ignore();
        return;
    }
    const QPointF at = event->position();
    if (seekArea().contains(at)) {
        dragging_ = true;
        seekTo(at.x());
    } else if (previousButton().contains(at)) {
        player_->previous();
    } else if (playPauseButton().contains(at)) {
        // The glyph is not switched here: paused_ changes when the player reports the new state
        // through pausedChanged.
        player_->setPaused(!paused_);
    } else if (nextButton().contains(at)) {
        player_->next();
    } else {
        event->ignore();
    }
}

void DesktopVideoControls::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void DesktopVideoControls::leaveEvent(QEvent* event) {
    // No further move arrives to clear the hover once the pointer is outside. The hide timer keeps
    // running.
    seekHovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

}  // namespace tavri
