/*
 * Builds a page of two cards and drives a chain of measurements through the controller.
 * startMeasurement() checks the fields and stores the count and the pause; runChain() then
 * alternates a run with a pause until the count is reached, or until the page, the controller or
 * the program goes. Handlers change the members first and then call rebuild(), which derives the
 * visible lines from them, while rebuildServerCard() replaces the server card only when its inputs
 * differ. The chain and the erase task can outlive the page, so they check a QPointer after a wait
 * before they touch it.
 */
#include "common_ui/developer/developer_menu.h"

#include "common_ui/servers/peer_selection.h"
#include "common_ui/services/screen_wake_lock.h"
#include "common_ui/services/ui_scheduler.h"
#include "common_ui/settings/id_medidor.h"
#include "common_ui/widgets/page_scroll_view.h"
#include "common_ui/widgets/view_boxes.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/enums.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_common/qt_text.h"
#include "tavri_core/location_service.h"
#include "tavri_core/measurement_controller.h"
#include "tavri_design_system/controls/input.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/dials/circular_progress.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_ui_base/app_exit.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tavri {

namespace {

using namespace std::chrono_literals;

Logger& logger() {
    return Logger::get("DeveloperMenu");
}

// The developer page asks for the location permission once per process.
bool locationAsked = false;

const TextStyle kLineStyle{10, 700, 1.5, std::nullopt};

// A labelled field with its error text under it.
QWidget* field(const QString& label, QLineEdit* input, TavriText* error) {
    // The label is a widget of its own, so the input has to carry the text itself for screen
    // readers.
    input->setAccessibleName(label);
    // The hints only choose an on-screen keyboard; they do not filter what is typed, so
    // wholeNumber() still has to check the text.
    input->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhPreferNumbers);
    error->setColorToken(ColorToken::errorRed);
    error->hide();
    return columnBox({new TavriText(label, TextStyle::regular14), input, error}, {}, 4);
}

// Runs detached with nobody to catch for it, so a failure ends here as a log line.
QCoro::Task<void> loadServers(InterfaceMeasurementController* controller) {
    try {
        co_await controller->populateAvailableLocalities();
    } catch (...) {
        // The home screen reports a failed list; the page only asks for it early.
        logger().fine("The server list could not be loaded", std::current_exception());
    }
}

QCoro::Task<void> askLocation(LocationService* location) {
    co_await location->requestLocationPermission();
}

}  // namespace

DeveloperMenu::DeveloperMenu(std::function<void()> onBack, DeveloperMenuOptions options,
                             QWidget* parent)
    : QWidget(parent), onBack_(std::move(onBack)), options_(options) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::ClickFocus);

    // The chained-measurements card.
    auto* chain = transparentBox();
    auto* chainColumn = new QVBoxLayout(chain);
    chainColumn->setContentsMargins(16, 16, 16, 16);
    chainColumn->setSpacing(12);
    chainColumn->addWidget(
        new TavriText(toQString("Realizar testes em sequência"), TextStyle::bold18));
    countField_ = new Input;
    countErrorText_ = new TavriText(QString(), TextStyle::regular12);
    chainColumn->addWidget(
        field(toQString("Número de testes a serem executados"), countField_, countErrorText_));
    intervalField_ = new Input;
    intervalErrorText_ = new TavriText(QString(), TextStyle::regular12);
    chainColumn->addWidget(field(toQString("Intervalo entre testes (em segundos)"), intervalField_,
                                 intervalErrorText_));
    serverSlot_ = transparentBox();
    // A row, not a column: a column asks the card for its height at the column's width, where
    // the description takes one line, and cuts the second line the card's own width needs.
    auto* serverLayout = new QHBoxLayout(serverSlot_);
    serverLayout->setContentsMargins(0, 0, 0, 0);
    serverLayout->addStretch(0);
    chainColumn->addWidget(serverSlot_);
    // The task is detached and the button stays enabled; a second click during a run is dropped by
    // the running_ check in startMeasurement().
    startButton_ = new TavriButton(
        TavriButtonVariant::primary, TavriButtonState::defaultState,
        [this] { detachTask(startMeasurement(), "DeveloperMenu.startMeasurement"); },
        toQString("Iniciar testes sequenciais"));
    chainColumn->addWidget(startButton_);

    progressText_ = new TavriText(QString(), TextStyle::regular14);
    progressLine_ = rowBox(
        {new CircularProgressIndicator(ColorToken::primaryYellow, 20, 3), progressText_}, {}, 8);
    chainColumn->addWidget(progressLine_);

    waitIndicator_ = new CircularProgressIndicator(kWaitColor, 20, 3);
    waitIndicator_->setValue(0.0);
    waitText_ = new TavriText(QString(), TextStyle::regular14);
    waitLine_ = rowBox({waitIndicator_, waitText_}, {}, 8);
    chainColumn->addWidget(waitLine_);

    errorsText_ = new TavriText(toQString(kErrorsSeen), kLineStyle);
    chainColumn->addWidget(errorsText_);
    statusText_ = new TavriText(QString(), kLineStyle);
    chainColumn->addWidget(statusText_);

    // The erase card.
    auto* erase = transparentBox();
    auto* eraseColumn = new QVBoxLayout(erase);
    eraseColumn->setContentsMargins(16, 16, 16, 16);
    eraseColumn->setSpacing(12);
    eraseColumn->addWidget(
        new TavriText(toQString("Apagar agent ID armazenado."), TextStyle::bold18));
    idMedidor_ = new IdMedidor(false, std::nullopt, options_.storage);
    eraseColumn->addWidget(idMedidor_);
    eraseButton_ = new TavriButton(
        TavriButtonVariant::primary, TavriButtonState::defaultState,
        [this] { detachTask(eraseAgentId(), "DeveloperMenu.eraseAgentId"); },
        toQString("Apagar agent ID"));
    eraseColumn->addWidget(eraseButton_);
    eraseCard_ = TavriCard::rounded(erase);

    auto* content = transparentBox();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(TavriCard::rounded(chain));
    column->addWidget(eraseCard_);
    column->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PageScrollView(content));

    // All widgets must exist by now, because rebuild() writes to them without null checks.
    // attach() returns early when there is no controller, so the rebuild() after it is what hides
    // the progress, pause and status lines on such a page.
    attach();
    rebuild();
    // The card spans a mobile window's width.
    followBreakpoint(this, [this](Breakpoint) { rebuildServerCard(); });
}

// Wakes a chain that sits in waitBetweenMeasurements(), since the timer that would have ended the
// pause is tied to this page. Nobody reads the value; false only differs from the timer's true.
DeveloperMenu::~DeveloperMenu() {
    if (waitCompleter_)
        waitCompleter_->set(false);
}

void DeveloperMenu::attach() {
    controller_ = options_.controller;
    if (!controller_)
        return;
    // With this page as the context object, Qt drops the connection when the page is destroyed.
    connect(controller_, &InterfaceMeasurementController::stateChanged, this, [this] {
        rebuildServerCard();
        rebuild();
    });
    // startMeasurement() refuses to run without an IPv4 locality, so the list is fetched early
    // while none is selected.
    if (!controller_->state().selectedLocalityV4)
        detachTask(loadServers(controller_), "DeveloperMenu.populateAvailableLocalities");
    if (!locationAsked) {
        // Set before the request goes out, so a later page does not ask again even if this request
        // fails or no service is found.
        locationAsked = true;
        LocationService* location = options_.location;
        try {
            if (!location)
                location = &LocationService::instance();
        } catch (const std::logic_error&) {
            // A window without the program's start-up: nothing to ask.
        }
        if (location)
            detachTask(askLocation(location), "DeveloperMenu.requestLocationPermission");
    }
    rebuildServerCard();
    rebuild();
}

void DeveloperMenu::mousePressEvent(QMouseEvent* event) {
    // A tap outside the fields takes the keyboard away from them.
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

// Called for each state change, for a new breakpoint and from attach(). It builds a new card only
// when the inputs or the width class differ from the last ones.
void DeveloperMenu::rebuildServerCard() {
    if (!controller_)
        return;
    ServerCardInputs shown = ServerCardInputs::of(controller_->state());
    // Never in its loading form: the page shows the choice the controller holds.
    shown.loading = false;
    // Without a serverList factory there is nothing to open, so the card is shown disabled.
    shown.enabled = shown.enabled && bool(options_.serverList);
    const bool mobile = Breakpoints::of(this) == Breakpoint::MOBILE;
    if (serverCard_ && serverCardInputs_ == shown && serverCardMobile_ == mobile)
        return;
    serverCardInputs_ = shown;
    serverCardMobile_ = mobile;
    // A local copy, so that the factory lambda below captures the controller and not the page.
    auto* controller = controller_;
    // Deleting a widget also takes it out of its layout, and on the first call the pointer is
    // null, which delete accepts.
    delete serverCard_;
    serverCard_ = PeerSelection::renderPeerSelectionModal(
        this, shown.automatic, false, shown.enabled, shown.server,
        [controller, mobile, make = options_.serverList] { return make(controller, mobile); },
        std::nullopt, kServerCardHeight, mobile ? QWIDGETSIZE_MAX : kServerCardWidth,
        options_.connectionTypes);
    // Index 0 puts the card ahead of the spacer added in the constructor. Its stretch of 1 against
    // the spacer's 0 lets the card grow first; the spacer takes what is left beyond the card's
    // maximum width.
    static_cast<QHBoxLayout*>(serverSlot_->layout())->insertWidget(0, serverCard_, 1);
}

bool DeveloperMenu::locationRequested() {
    return locationAsked;
}

std::optional<int64_t> DeveloperMenu::wholeNumber(const QString& text) {
    return number::parseInteger(text.toStdString());
}

// The interval is judged only once the count is a number. A count of 0 or less passes: the loop in
// runChain() then runs no measurement and the chain ends at once.
bool DeveloperMenu::areChainedMeasurementFieldsValid(std::optional<int64_t> count,
                                                     std::optional<int64_t> interval) {
    bool valid = false;
    if (!count) {
        countError_ = toQString(kNotANumber);
    } else {
        countError_.reset();
        if (!interval) {
            intervalError_ = toQString(kNotANumber);
        } else if (*interval < 0) {
            intervalError_ = toQString(kNegativeInterval);
        } else {
            intervalError_.reset();
            valid = true;
        }
    }
    rebuild();
    return valid;
}

QCoro::Task<void> DeveloperMenu::startMeasurement() {
    // A second start during a chain, or a start without a selected server, is ignored without an
    // error text.
    if (running_ || !controller_ || !controller_->state().selectedLocalityV4)
        co_return;
    const std::optional<int64_t> count = wholeNumber(countField_->text());
    // An empty pause field means 0 s, whereas an empty count is an error. The limit applied below
    // keeps the pause within a signed 32-bit number of milliseconds: 2147483 s is 2147483000 ms,
    // and one second more would pass the maximum of 2147483647.
    std::optional<int64_t> interval = intervalField_->text().isEmpty()
                                          ? std::optional<int64_t>(0)
                                          : wholeNumber(intervalField_->text());
    // A pause a timer cannot wait counts as no whole number.
    if (interval && *interval > kLongestPauseSeconds)
        interval.reset();
    if (!areChainedMeasurementFieldsValid(count, interval))
        co_return;
    total_ = *count;
    interval_ = *interval;
    current_ = 0;
    // Set before the first co_await, so a click that arrives while the chain is suspended meets
    // the check at the top.
    running_ = true;
    errorsSeen_ = false;
    rebuild();
    ScreenWakeLock* wakeLock = &ScreenWakeLock::of(this);
    // The chain outlives the page when it goes mid-run: it holds no reference to it.
    co_await runChain(this, controller_, wakeLock, AppExitState::of(this));
}

// Static, with its arguments held by value in the coroutine frame, so it needs no live page to
// resume. For a total of 3 it goes run, pause, run, pause, run: there is no pause after the last
// one.
QCoro::Task<void> DeveloperMenu::runChain(QPointer<DeveloperMenu> page,
                                          QPointer<InterfaceMeasurementController> controller,
                                          ScreenWakeLock* wakeLock, const AppExitState* exit) {
    // Any wait may end with the page gone, or the program on its way out: the exit takes the
    // views down and the controller right after them, before the chain resumes.
    const auto goesOn = [&] { return page && controller && !(exit && exit->exitStarted()); };
    // The loop is left by break and not by co_return, so the matching disable() below is reached
    // even when the page has gone.
    wakeLock->enable();
    while (goesOn() && page->current_ < page->total_) {
        // Counted before the run, so the progress line reads 1 of 3 during the first measurement.
        ++page->current_;
        page->rebuild();
        // A failed run is noted in errorsSeen_ and the chain goes on with the next one.
        try {
            co_await controller->startMeasure();
        } catch (...) {
            logger().severe("Caught error in chained test session", std::current_exception());
            if (page) {
                page->errorsSeen_ = true;
                page->rebuild();
            }
        }
        // goesOn() has to come first: it is what proves page non-null for the comparison after it.
        if (!goesOn() || page->current_ >= page->total_)
            break;
        // A set waitStart_ is what makes rebuild() swap the progress line for the countdown, and
        // the reset after the pause swaps them back.
        page->waitStart_ = page->scheduler().now();
        page->rebuild();
        co_await page->waitBetweenMeasurements(page->interval_);
        if (!goesOn())
            break;
        page->waitStart_.reset();
        page->rebuild();
    }
    wakeLock->disable();
    if (page) {
        // Lets a new chain start and brings the erase card back.
        page->running_ = false;
        page->waitStart_.reset();
        page->rebuild();
    }
    // Comes once per chain, after its last run, and also when the page has closed in the meantime.
    if (controller)
        controller->notifyUiCompleted();
}

// The local, the member and the callbacks hold copies of one AsyncResult, so either the timer or
// the destructor can end the pause. The coroutine waits on its local copy, as the member goes with
// the page.
QCoro::Task<void> DeveloperMenu::waitBetweenMeasurements(int64_t seconds) {
    AsyncResult<bool> completer;
    waitCompleter_ = completer;
    UiScheduler& clock = scheduler();
    // Nothing else changes during a pause, so this tick is what moves the countdown.
    UiTimerPtr refresh = clock.periodic(this, 1s, [this] { rebuild(); });
    UiTimerPtr done;
    if (seconds > 0)
        done = clock.singleShot(this, std::chrono::seconds(seconds),
                                [completer]() mutable { completer.set(true); });
    else
        // A pause of 0 s lasts one turn of the loop, whatever the clock.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [completer]() mutable { completer.set(true); },
            Qt::QueuedConnection);
    // From here on the page may be gone: nothing below touches it.
    co_await completer;
    // Both timers are reached through local handles, which stay usable without the page. The pause
    // timer may still be pending if the destructor ended the wait, and it is null for a pause of 0
    // s.
    refresh->cancel();
    if (done)
        done->cancel();
}

QCoro::Task<void> DeveloperMenu::eraseAgentId() {
    const QPointer<DeveloperMenu> page(this);
    // Copied into the coroutine frame, because options_ disappears with the page while a removal
    // may still be running.
    const TavriStorageRepository storage = options_.storage;
    co_await storage.removeEntryByKey("agentId");
    co_await storage.removeEntryByKey("agentToken");
    if (page)
        page->rebuild();
}

UiScheduler& DeveloperMenu::scheduler() const {
    return UiScheduler::of(this);
}

// isHidden() reports only whether the line itself was hidden. isVisible() would also be false
// while the page as a whole is not on screen, and the text would then come back empty.
QString DeveloperMenu::progressText() const {
    return progressLine_->isHidden() ? QString() : progressText_->text();
}

QString DeveloperMenu::waitText() const {
    return waitLine_->isHidden() ? QString() : waitText_->text();
}

QString DeveloperMenu::errorsText() const {
    return errorsText_->isHidden() ? QString() : errorsText_->text();
}

QString DeveloperMenu::statusText() const {
    return statusText_->isHidden() ? QString() : statusText_->text();
}

bool DeveloperMenu::eraseCardShown() const {
    return !eraseCard_->isHidden();
}

// Safe to call at any time after construction, as it only reads the members and the controller's
// state and starts nothing.
void DeveloperMenu::rebuild() {
    countErrorText_->setText(countError_.value_or(QString()));
    countErrorText_->setVisible(countError_.has_value());
    intervalErrorText_->setText(intervalError_.value_or(QString()));
    intervalErrorText_->setVisible(intervalError_.has_value());

    waitLine_->setVisible(waitStart_.has_value());
    if (waitStart_) {
        // Whole seconds, cut toward zero.
        const int64_t elapsed = std::max<int64_t>(0, (scheduler().now() - *waitStart_) / 1000);
        // With a pause of 10 s and 3700 ms gone, elapsed is 3, the dial stands at 0.3 and the text
        // says 7 s. A pause of 0 s shows a full dial, which avoids dividing by zero.
        waitIndicator_->setValue(interval_ > 0 ? double(elapsed) / double(interval_) : 1.0);
        waitText_->setText(toQString("Aguardando para iniciar o próximo teste. ") +
                           QString::number(interval_ - elapsed) + toQString(" s restantes."));
    }
    progressLine_->setVisible(!waitStart_ && running_);
    progressText_->setText(toQString("Testando! Medição ") + QString::number(current_) +
                           toQString(" de ") + QString::number(total_) + toQString("..."));
    // Stays visible after the chain has ended; only the next valid start clears the flag.
    errorsText_->setVisible(errorsSeen_);

    // Follows the controller and not running_, so a measurement started outside this page shows
    // here as well.
    const bool inProgress =
        controller_ && controller_->state().status == MeasurementStatus::inProgress;
    statusText_->setVisible(inProgress);
    if (inProgress) {
        const auto& state = controller_->state();
        const std::string direction = state.direction ? enumText(*state.direction) : "null";
        statusText_->setText(
            QStringLiteral("MeasurementStatus.") +
            QString::fromUtf8(measurementStatusName(state.status).data(),
                              qsizetype(measurementStatusName(state.status).size())) +
            QStringLiteral(" - ") + QString::fromStdString(direction));
    }
    // Hidden for the whole chain, pauses included, so the agent ID cannot be erased from this card
    // between two runs.
    eraseCard_->setVisible(!running_);
}

}  // namespace tavri
