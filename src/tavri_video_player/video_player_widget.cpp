/*
 * Lays a video view, spinner, controls and close button on a black page and steers them by the
 * player's signals. The constructor connects the signals and opens the address; the start of
 * playback hides the spinner, a failure swaps spinner and controls for an error with a retry
 * button, and completion closes the page. Keys and double clicks switch the full screen of the
 * window that holds the page. Leaving full screen, by the page or by the window system, ends in
 * closePage(), which acts only once.
 */
#include "tavri_video_player/video_player_widget.h"

#include "tavri_common/logging.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/dials/circular_progress.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_video_player/desktop_video_controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace tavri {

VideoPlayerWidget::VideoPlayerWidget(QString address, std::unique_ptr<MediaPlayer> player,
                                     QWidget* parent)
    : QWidget(parent), address_(std::move(address)), player_(std::move(player)) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and plain hovering would not
    // reach mouseMoveEvent().
    setMouseTracking(true);

    video_ = player_->createVideoView(this);
    video_->setMouseTracking(true);
    spinner_ = new CircularProgressIndicator(ColorToken::primaryYellow, 48, 4, this);
    controls_ = new DesktopVideoControls(player_.get(), this);
    close_ = new TavriIconButton(tavri_icons::close, 52, 24, QRgb(0xFFFFFFFF), this);
    close_->setAccessibleName(QStringLiteral("Fechar vídeo"));
    connect(close_, &QAbstractButton::clicked, this, &VideoPlayerWidget::closePage);

    connect(player_.get(), &MediaPlayer::completed, this, &VideoPlayerWidget::onCompleted);
    connect(player_.get(), &MediaPlayer::playbackStarted, this, [this] { spinner_->hide(); });
    connect(player_.get(), &MediaPlayer::failed, this, &VideoPlayerWidget::showError);
    placeChildren();
    // Opened last, so that a failure reported from within open() finds showError() connected and
    // the children it hides already made.
    player_->open(address_);
}

VideoPlayerWidget::~VideoPlayerWidget() {
    // Still set only when the page is destroyed before anything ended full screen. A page that is
    // its own window has no host window to restore.
    if (fullScreen_ && window() != this) {
        fullScreen_ = false;
        window()->removeEventFilter(this);
        window()->setWindowState(windowStateBefore_);
    }
    // The view draws from the player: it goes first.
    delete video_;
}

bool VideoPlayerWidget::isWaitingForPicture() const {
    // isHidden() reads the spinner's own flag, so this already holds before the page is on screen,
    // when isVisible() would still be false.
    return !spinner_->isHidden();
}

void VideoPlayerWidget::onCompleted(bool value) {
    Logger::get("VideoPlayerWidget")
        .info(value ? "video completed: true" : "video completed: false");
    if (value)
        closePage();
}

void VideoPlayerWidget::showError(const QString& reason) {
    errorReason_ = reason;
    spinner_->hide();
    controls_->hide();
    // A second failure can come without a retry() in between; the earlier error goes before error_
    // points at the new one.
    retireWidget(error_);
    error_ = new QWidget(this);
    error_->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(error_);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(8);
    column->addStretch(1);
    for (const auto& [text, style] : {std::pair{QString::fromUtf8(kErrorText), TextStyle::medium18},
                                      std::pair{reason, TextStyle::regular14}}) {
        auto* label = new TavriText(text, style.withColor(0xFFFFFFFF));
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
    }
    // A video that could not load may well load now (the connection is back).
    retry_ = new TavriButton(TavriButtonVariant::primary, TavriButtonState::defaultState, nullptr,
                             QString::fromUtf8(kRetryText));
    retry_->setOnPressed([this] { retry(); });
    column->addSpacing(16);
    column->addWidget(retry_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The retry button gets the focus only if it was already in this page; otherwise a failure
    // would pull it away from whatever else the user is working in.
    const bool focusInPage = isAncestorOf(QApplication::focusWidget()) || hasFocus();
    error_->show();
    placeChildren();
    if (focusInPage)
        retry_->setFocus(Qt::OtherFocusReason);
}

void VideoPlayerWidget::retry() {
    if (error_ == nullptr)
        return;
    // Asked while error_ still points at the error, since the pointer is cleared below.
    const bool focusInError = error_->isAncestorOf(QApplication::focusWidget());
    // The button runs this from its own click: it goes once the click is over.
    retireWidget(error_);
    error_ = nullptr;
    retry_ = nullptr;
    errorReason_.clear();
    // Back to the page itself, so that Space, F and Escape keep reaching keyPressEvent() once the
    // button is gone.
    if (focusInError)
        setFocus(Qt::OtherFocusReason);
    spinner_->show();
    controls_->show();
    placeChildren();
    player_->open(address_);
}

void VideoPlayerWidget::closePage() {
    if (closed_)
        return;
    // Set before the signal and the overlay call, so that a handler that comes back into
    // closePage() returns at once. It is never reset: a closed page stays closed.
    closed_ = true;
    if (fullScreen_) {
        fullScreen_ = false;
        // The flag and the filter go before the state changes; otherwise eventFilter() would take
        // the page's own restoring for the window system leaving full screen.
        window()->removeEventFilter(this);
        window()->setWindowState(windowStateBefore_);
    }
    emit pageClosed();
    closeOverlayOf(this);
}

void VideoPlayerWidget::enterFullScreen() {
    if (fullScreen_ || window() == this)
        return;
    windowStateBefore_ = window()->windowState();
    fullScreen_ = true;
    // Adds the flag to the state instead of replacing it. A maximized window becomes maximized
    // plus full screen, and windowStateBefore_ later brings it back to maximized.
    window()->setWindowState(windowStateBefore_ | Qt::WindowFullScreen);
    window()->installEventFilter(this);
}

void VideoPlayerWidget::leaveFullScreen() {
    if (!fullScreen_)
        return;
    fullScreen_ = false;
    window()->removeEventFilter(this);
    window()->setWindowState(windowStateBefore_);
    // fullScreen_ is already false here, so closePage() does not restore the window a second time.
    closePage();
}

bool VideoPlayerWidget::eventFilter(QObject* watched, QEvent* event) {
    // The window system left full screen (its own key, a double click on the title): the page
    // goes with it, as when the page leaves it.
    if (fullScreen_ && watched == window() && event->type() == QEvent::WindowStateChange &&
        !(window()->windowState() & Qt::WindowFullScreen)) {
        // windowStateBefore_ is not applied here: the window system has already chosen the
        // window's new state.
        fullScreen_ = false;
        window()->removeEventFilter(this);
        closePage();
    }
    return QWidget::eventFilter(watched, event);
}

void VideoPlayerWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
            player_->setPaused(!player_->isPaused());
            break;
        case Qt::Key_F:
            if (fullScreen_)
                leaveFullScreen();
            else
                enterFullScreen();
            break;
        case Qt::Key_Escape:
            if (fullScreen_)
                leaveFullScreen();
            else
                closePage();
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    // Reached also after Escape or F has closed the page, so closing must not destroy the page
    // within the key event itself.
    controls_->pointerMoved();
}

void VideoPlayerWidget::mouseMoveEvent(QMouseEvent* event) {
    controls_->pointerMoved();
    QWidget::mouseMoveEvent(event);
}

void VideoPlayerWidget::mouseDoubleClickEvent(QMouseEvent*) {
    if (fullScreen_)
        leaveFullScreen();
    else
        enterFullScreen();
}

void VideoPlayerWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void VideoPlayerWidget::placeChildren() {
    video_->setGeometry(rect());
    const QSize spinner = spinner_->sizeHint();
    // Centred by its size hint: a 48 by 48 spinner on an 800 by 600 page lands at 376, 276.
    spinner_->setGeometry(
        QRect(QPoint((width() - spinner.width()) / 2, (height() - spinner.height()) / 2), spinner));
    if (error_)
        error_->setGeometry(rect());
    controls_->setGeometry(rect());
    // The controls cover the whole page, so the close button is raised after them to stay
    // clickable.
    controls_->raise();
    // Inside the safe area: the window's edge on a desktop.
    close_->move(16, 16);
    close_->raise();
}

}  // namespace tavri
