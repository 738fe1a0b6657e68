/*
 * Follows an update through two replaying streams and goes home when it ends. Status events reach
 * showStatus, which sets the line and, on an error or a completion, arms homeTimer_; progress
 * texts reach showProgress, which feeds the bar and the percentage. The spinner runs on its own
 * timer, apart from both streams.
 */
#include "tavri_ui/update/update_screen.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "tavri_common/number.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/text_contrast.h"
#include "tavri_ui/navigation/routes.h"
#include "tavri_ui_base/app_navigator.h"
#include "tavri_updater/tavri_updater.h"

namespace tavri {
namespace {

const QString kInProgressLabel = QStringLiteral("Atualização em andamento");
constexpr int kBoxMargin = 16;
constexpr int kSpinnerStepMs = 16;

}  // namespace

UpdateSpinner::UpdateSpinner(QWidget* parent) : QWidget(parent), turn_(new QTimer(this)) {
    setAccessibleName(kInProgressLabel);
    setFixedSize(sizeHint());
    turn_->setInterval(kSpinnerStepMs);
    connect(turn_, &QTimer::timeout, this, [this] {
        // Sixty steps of 6 degrees make a turn, about one second at 16 ms a step. The modulo keeps
        // angle_ between 0 and 354.
        angle_ = (angle_ + 6) % 360;
        update();
    });
}

// It turns only while it can be seen.
void UpdateSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    turn_->start();
}

void UpdateSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    turn_->stop();
}

void UpdateSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of the 4 px pen falls outside the path, so an inset of 3 leaves 1 px to spare for the
    // smoothed edge.
    const QRectF ring = QRectF(rect()).adjusted(3, 3, -3, -3);
    painter.setPen(
        QPen(QColor::fromRgba(colors(this).primaryYellow()), 4, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree and positive ones run counter-clockwise: the negated
    // start turns this three-quarter arc clockwise.
    painter.drawArc(ring, -angle_ * 16, 270 * 16);
}

UpdateProgressBar::UpdateProgressBar(QWidget* parent) : QWidget(parent) {
    setAccessibleName(kInProgressLabel);
    setFixedHeight(sizeHint().height());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UpdateProgressBar::setFill(double fill) {
    fill_ = std::clamp(fill, 0.0, 1.0);
    update();
}

void UpdateProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const FigmaThemeVariables& set = colors(this);
    // The design's grey5 track all but vanishes on the page it lies on.
    const QRgb track = readableOn(set.grey5(), set.pageBackground(), set, kMinGraphicContrast);
    painter.fillRect(rect(), QColor::fromRgba(track));
    // Painted over the track, from the left. At a width of 368 a fill of 0.25 covers 92 px.
    painter.fillRect(QRectF(0, 0, width() * fill_, height()),
                     QColor::fromRgba(set.primaryYellow()));
}

UpdateScreen::UpdateScreen(QWidget* parent)
    : UpdateScreen(TavriUpdater::instance(), kHomeDelay, parent) {}

UpdateScreen::UpdateScreen(const TavriUpdater& updater, std::chrono::milliseconds homeDelay,
                           QWidget* parent)
    : UpdateScreen(updater.updateStatusStream(), updater.updateProgressStream(), homeDelay,
                   parent) {}

UpdateScreen::UpdateScreen(const ReplayStream<UpdateStatus>& status,
                           const ReplayStream<std::string>& progress,
                           std::chrono::milliseconds homeDelay, QWidget* parent)
    : QWidget(parent),
      status_(new TavriText(QStringLiteral("Preparando atualização..."), TextStyle::regular14)),
      bar_(new UpdateProgressBar),
      percent_(new TavriText(QStringLiteral("0%"), TextStyle::regular14)),
      homeTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("UpdateScreen"));
    // As wide as the box below: a longer status (an error) wraps instead of waiting for the
    // layout to widen the line.
    status_->setFixedWidth(kBoxWidth);
    status_->setWrap(true);
    status_->setAlignment(Qt::AlignHCenter);
    percent_->setAlignment(Qt::AlignHCenter);
    auto* box = new QWidget;
    box->setFixedWidth(kBoxWidth);
    auto* boxColumn = new QVBoxLayout(box);
    // A box of 400 less 16 on each side leaves the bar 368 px, the width in its sizeHint.
    boxColumn->setContentsMargins(kBoxMargin, 0, kBoxMargin, 0);
    boxColumn->setSpacing(8);
    boxColumn->addWidget(bar_);
    boxColumn->addWidget(percent_);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addStretch();
    // Not kept in a member: its own show and hide events start and stop it.
    column->addWidget(new UpdateSpinner, 0, Qt::AlignHCenter);
    column->addWidget(status_, 0, Qt::AlignHCenter);
    column->addWidget(box, 0, Qt::AlignHCenter);
    column->addStretch();

    homeTimer_->setSingleShot(true);
    homeTimer_->setInterval(homeDelay);
    connect(homeTimer_, &QTimer::timeout, this, [this] {
        // After the next frame: the last status is painted before the page changes.
        QTimer::singleShot(0, this, [this] {
            if (AppNavigator* navigator = AppNavigator::of(this))
                navigator->goNamed(Routes(Routes::home).name());
        });
    });
    // Both streams replay their latest value at once: an earlier flow's end shows first.
    statusSubscription_ = status.listen([this](const UpdateStatus& event) { showStatus(event); });
    // Both listen calls come last because a replay can run showStatus and showProgress inside this
    // constructor, and these use the labels, the bar and homeTimer_.
    progressSubscription_ = progress.listen(
        [this](const std::string& text) { showProgress(QString::fromStdString(text)); });
}

void UpdateScreen::navigateToHome() {
    // A further end while the timer runs does not restart it, so the delay counts from the first
    // one.
    if (!homeTimer_->isActive())
        homeTimer_->start();
}

// False again as soon as the timer fires, although the page change still waits for one more pass
// of the event loop.
bool UpdateScreen::homeTripPending() const {
    return homeTimer_->isActive();
}

void UpdateScreen::showStatus(const UpdateStatus& status) {
    // Tested ahead of completion, so a status that counts as both is shown as an error.
    if (status.error) {
        errorShown_ = true;
        status_->setText(QString::fromStdString(status.text));
        status_->setColorToken(ColorToken::errorRed);
        navigateToHome();
        return;
    }
    if (status.isCompletion()) {
        // An error just before the end stays in view until the page goes.
        if (!errorShown_)
            status_->setText(QStringLiteral("Atualização concluída!"));
        navigateToHome();
        return;
    }
    // A running status after an error means the flow goes on: the flag and the red colour are
    // taken back, so that a later completion can show its own text.
    errorShown_ = false;
    status_->setText(QString::fromStdString(status.text));
    status_->setColorToken(ColorToken::commonText);
}

void UpdateScreen::showProgress(const QString& progress) {
    // Text that does not parse counts as 0 for the bar, while the label shows it as received.
    // "42.5" fills 0.425 of the bar and reads "42.5%"; "150" fills the bar, as setFill clamps, but
    // still reads "150%".
    const double percent = number::parseReal(progress.toStdString()).value_or(0);
    bar_->setFill(percent / 100);
    percent_->setText(progress + QStringLiteral("%"));
}

void UpdateScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors(this).pageBackground()));
}

}  // namespace tavri
