/*
 * Runs the home page as a set of coroutines around one measurement controller. Opening starts the
 * server-list load, the watch on the connection type and the start-up sequence. The runs the
 * screen starts pass through attemptToStartMeasurement, and their states come back through
 * onState, which redraws the content, shows notices and, on completion, schedules the report and
 * the return to idle. The screen can be deleted during an await, so its coroutines hold it by a
 * guarded pointer. The content widget is replaced when the layout switches between narrow and
 * wide, while the overlay is made once and kept above it.
 */
#include "common_ui/home/measurement_layout_screen.h"

#include <iostream>

#include <QGraphicsBlurEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "common_ui/home/measurement_layouts.h"
#include "common_ui/home/select_tavri_mode_modal.h"
#include "common_ui/home/store_failure_notice.h"
#include "common_ui/services/screen_wake_lock.h"
#include "common_ui/services/toaster.h"
#include "common_ui/services/ui_scheduler.h"
#include "common_ui/state/tavri_expert_controller.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/exceptions.h"
#include "tavri_common/logging.h"
#include "tavri_common/qt_text.h"
#include "tavri_core/location_service.h"
#include "tavri_core/network_connection_detection_service.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/results/result_cells.h"
#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_expert_mode/network_connection_type_service.h"
#include "tavri_ui_base/app_exit.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("MeasurementLayoutScreen");
}

// Rethrows to reach the type behind the pointer, so the pointer must hold an exception: rethrowing
// a null one is undefined. The application's own exceptions give their user message, or toString
// when that is empty.
std::string reasonOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TavriBaseException& e) {
        return e.userMessage().empty() ? e.toString() : e.userMessage();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "erro desconhecido";
    }
}

// Loads the server list once and keeps the outcome for whoever awaits it later. Without such a
// later reader a failure goes on to the handler of uncaught failures.
QCoro::Task<void> loadServerList(InterfaceMeasurementController* controller,
                                 std::shared_ptr<AsyncResult<bool>> outcome, bool awaitedLater) {
    // The coroutine has its own share of outcome, so the load can still deliver its result when
    // the screen has gone.
    try {
        co_await controller->populateAvailableLocalities();
        outcome->set(true);
    } catch (...) {
        // Stored before the rethrow, so that the outcome is settled on both paths. With a later
        // reader the exception stops here, since that reader gets it from outcome and it would
        // otherwise be reported twice.
        outcome->fail(std::current_exception());
        if (!awaitedLater)
            throw;
    }
}

// Makes a new effect for each use, because a widget owns the effect set on it and deletes it when
// that is replaced or removed. With a sigma of 2 the radius is 6.
QGraphicsBlurEffect* blurOfTheVeil() {
    auto* blur = new QGraphicsBlurEffect;
    // Qt's radius spans about three standard deviations.
    blur->setBlurRadius(3 * MeasurementConnectionErrorOverlayWidget::kBlurSigma);
    return blur;
}

// Keeps no outcome, unlike the load on opening: nothing awaits a reload, so a failure leaves
// through the task.
QCoro::Task<void> reloadServerList(InterfaceMeasurementController* controller) {
    co_await controller->populateAvailableLocalities();
}

}  // namespace

// --- MeasurementConnectionErrorOverlayWidget

MeasurementConnectionErrorOverlayWidget::MeasurementConnectionErrorOverlayWidget(
    std::function<void()> onClose, std::function<void()> onMeasureAnyway, QWidget* parent)
    : QWidget(parent), onClose_(onClose) {
    // onClose_ already holds a copy of the action for the Escape key; the argument itself is moved
    // into the "Fechar" link below.
    setObjectName(QStringLiteral("MeasurementConnectionErrorOverlayWidget"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    // Together with the equal stretch at the end, this keeps the block vertically centred.
    column->addStretch(1);
    auto* glyph = new GlyphView(tavri_icons::noConnection, 90, ColorToken::commonIcon, this);
    glyph->setFixedSize(90, 90);
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    auto* title = new TavriText(QStringLiteral("Sem conexão"), TextStyle::medium24, this);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* message = new TavriText(QStringLiteral("Verifique sua conexão com a Internet."),
                                  TextStyle::regular16, this);
    message->setColorToken(ColorToken::grey8);
    message->setAlignment(Qt::AlignHCenter);
    column->addWidget(message, 0, Qt::AlignHCenter);
    close_ =
        new HyperlinkText(TextStyle::medium16, QStringLiteral("Fechar"), std::move(onClose), this);
    close_->setColorToken(ColorToken::actionGreen);
    column->addWidget(close_, 0, Qt::AlignHCenter);
    measureAnyway_ = new HyperlinkText(TextStyle::medium16, QStringLiteral("Medir mesmo assim"),
                                       std::move(onMeasureAnyway), this);
    measureAnyway_->setColorToken(ColorToken::actionGreen);
    column->addWidget(measureAnyway_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void MeasurementConnectionErrorOverlayWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is looked up at each paint, so a repaint picks up a changed palette.
    QColor veil = QColor::fromRgba(colors(this).pageBackground());
    // 209 of 255 is about 82 % opaque, so the blurred content still shows faintly through.
    veil.setAlpha(kVeilAlpha);
    painter.fillRect(rect(), veil);
}

void MeasurementConnectionErrorOverlayWidget::keyPressEvent(QKeyEvent* event) {
    // Without a close action Escape goes to the base class like other keys.
    if (event->key() == Qt::Key_Escape && onClose_) {
        onClose_();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The direction is ignored, since with two stops forwards and backwards lead to the same place.
// When neither link has the focus, "Fechar" gets it. Returning true tells Qt that the focus has
// been dealt with, so it searches no further.
bool MeasurementConnectionErrorOverlayWidget::focusNextPrevChild(bool) {
    // Tab goes between the two actions: what lies under the veil is out of reach.
    (close_->hasFocus() ? measureAnyway_ : close_)->setFocus(Qt::TabFocusReason);
    return true;
}

void MeasurementConnectionErrorOverlayWidget::mousePressEvent(QMouseEvent* event) {
    // The veil takes every press: nothing under it can be used.
    event->accept();
}

// --- MeasurementLayoutScreen

MeasurementLayoutScreen::MeasurementLayoutScreen(MeasurementLayoutScreenArgs args, QWidget* parent)
    : QWidget(parent),
      args_(std::move(args)),
      console_(args_.console ? args_.console : &std::cout),
      errors_(args_.errors ? args_.errors : &std::cerr),
      controller_(args_.controller),
      expert_(args_.expert),
      layout_(new QVBoxLayout(this)) {
    // args_ is declared first in the class, so it is already filled when the members initialised
    // from it read it.
    setObjectName(QStringLiteral("MeasurementLayoutScreen"));
    // The page's frame scrolls it.
    layout_->setContentsMargins(0, 0, 0, 0);
    // Made before the early return below, because resizeEvent uses overlay_ without a test, even
    // on a screen that has no controller.
    overlay_ = createErrorScreenOverlay();
    if (expert_ != nullptr)
        connect(expert_, &TavriExpertController::stateChanged, this, [this] { rebuild(); });
    // Past this point controller_ is set. Since open() is queued only further down, the start-up
    // and the connection listener can use it without testing it.
    if (controller_ == nullptr) {
        logger().severe("No measurement controller is given: the screen stays empty");
        return;
    }
    connect(controller_, &InterfaceMeasurementController::stateChanged, this,
            &MeasurementLayoutScreen::onState);
    // The screen spans its window's width, so it follows the window's class.
    followBreakpoint(this, [this](Breakpoint) { buildContent(); });
    // The start-up may show a dialog over the window and take services from it: it waits
    // until the builder's caller has placed the screen.
    QMetaObject::invokeMethod(this, &MeasurementLayoutScreen::open, Qt::QueuedConnection);
}

MeasurementLayoutScreen::~MeasurementLayoutScreen() = default;

MeasurementConnectionErrorOverlayWidget* MeasurementLayoutScreen::createErrorScreenOverlay() {
    // The overlay's actions hold a guarded pointer and do nothing once the screen has gone.
    Self self(this);
    auto* overlay = new MeasurementConnectionErrorOverlayWidget(
        [self] {
            if (self)
                self->setOverlay(false);
        },
        [self] {
            if (self)
                self->measureAnyway();
        },
        this);
    overlay->hide();
    return overlay;
}

void MeasurementLayoutScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay is not in the layout, so its geometry has to follow the screen by hand.
    overlay_->setGeometry(rect());
}

void MeasurementLayoutScreen::open() {
    // Tells the load whether attemptToAutoMeasure will await its result. If neither option is set,
    // nobody does, and a failure has to go on from loadServerList.
    const bool awaitedLater = args_.immediateMeasurement || args_.autoMeasure;
    // Has to exist before the two tasks: the load completes it, and attemptToAutoMeasure
    // dereferences it.
    serverListLoad_ = std::make_shared<AsyncResult<bool>>();
    detachTask(loadServerList(controller_, serverListLoad_, awaitedLater),
               "MeasurementLayoutScreen.populateAvailableLocalities");
    followConnectionType();
    detachTask(startUp(Self(this)), "MeasurementLayoutScreen.startUp");
}

void MeasurementLayoutScreen::followConnectionType() {
    NetworkConnectionTypeService& service =
        args_.connectionTypes ? *args_.connectionTypes : NetworkConnectionTypeService::instance();
    // The first event is taken as the present type, not as a change, because open() has just
    // started a load. The flag is shared so that copies of the listener see the same value and its
    // const call operator can still clear it.
    auto first = std::make_shared<bool>(true);
    connectionTypeSubscription_ =
        service.onConnectionTypeChanged().listen([this, first](ConnectionType type) {
            // exchange returns the old value and stores false: the first call leaves here, later
            // ones go on.
            if (std::exchange(*first, false))
                return;
            // The list is left alone during a run and while there is no connection. A change
            // skipped here is not remembered; the next one that passes this test reloads the list.
            if (controller_->isMeasurementRunning() || type == ConnectionType::none)
                return;
            logger().info("Connection change detected - connectionType: " + enumText(type));
            detachTask(reloadServerList(controller_),
                       "MeasurementLayoutScreen.onConnectionTypeChanged");
        });
}

// Static, with the guarded pointer passed by value: a member coroutine would keep a bare this
// across its awaits, and a reference parameter could dangle. The immediate path replaces the rest,
// since it ends the program. Otherwise the automatic measurement comes first and the mode dialog
// after it.
QCoro::Task<void> MeasurementLayoutScreen::startUp(Self self) {
    if (!self)
        co_return;
    if (self->args_.immediateMeasurement) {
        co_await measureImmediately(self);
        co_return;
    }
    if (self->args_.autoMeasure) {
        // Needed because attemptToAutoMeasure writes through the pointer without testing it. The
        // text is not used here: a failure has been logged, and the start-up goes on.
        std::string reason;
        co_await attemptToAutoMeasure(self, false, &reason);
    }
    // The screen may have been closed while the attempt above was waiting.
    if (!self)
        co_return;
    if (self->expert_ != nullptr)
        co_await onShowSelectTavriModeModal(self.data(), self->expert_);
    if (self)
        self->rebuild();
}

QCoro::Task<void> MeasurementLayoutScreen::measureImmediately(Self self) {
    // self is used without a test: startUp checks it right before the call, and a QCoro task runs
    // at once up to its first suspension.
    auto console = std::make_shared<ImmediateMeasurementConsole>(*self->console_, *self->errors_);
    // Set before the measurement starts, so that onState can pass on its states from the first
    // one. The local share keeps the console alive through the awaits below even if the screen
    // goes.
    self->immediateConsole_ = console;
    std::string reason;
    const ImmediateStart start = co_await attemptToAutoMeasure(self, true, &reason);
    // Leaving the program waits for the report file, so the exit does not cut it off.
    co_await console->awaitReportFile();
    requestAppExit(console->finish(start, reason));
}

QCoro::Task<ImmediateStart> MeasurementLayoutScreen::attemptToAutoMeasure(
    Self self, bool isImmediateMeasurement, std::string* reason) {
    try {
        // A share of its own: the result being awaited must stay alive if the screen is deleted
        // during the load.
        const std::shared_ptr<AsyncResult<bool>> load = self->serverListLoad_;
        // A failed load throws here and ends in the catch below, which returns serverListFailed.
        co_await *load;
        if (!self) {
            *reason = "A tela inicial foi fechada antes da medição.";
            co_return ImmediateStart::startFailed;
        }
        if (isImmediateMeasurement) {
            const ImmediateStart start =
                co_await attemptToStartMeasurement(self, self->controller_);
            // The failure arrives as a value, since the call catches the controller's exceptions
            // itself. For ran and alreadyRunning the reason stays as the caller passed it.
            if (start == ImmediateStart::startFailed)
                *reason = "Servidor não alcançado.";
            co_return start;
        }
        // Returns once the run has been started or the overlay shown, so this path does not wait
        // for the end of the run.
        co_await onStartMeasurement(self);
        co_return ImmediateStart::ran;
    } catch (...) {
        const std::string flag = isImmediateMeasurement ? "true" : "false";
        logger().warning("_attemptToAutoMeasure (isImmediateMeasurement = " + flag + ") failed",
                         std::current_exception());
        *reason = "Não foi possível carregar a lista de servidores: " +
                  reasonOf(std::current_exception());
        co_return ImmediateStart::serverListFailed;
    }
}

// Goes through the steps ahead of a run: the location permission, then the connection check. The
// screen is tested again after each await, because both can take long enough for the user to leave
// the page.
QCoro::Task<void> MeasurementLayoutScreen::onStartMeasurement(Self self) {
    if (!self)
        co_return;
    const LocationService& location =
        self->args_.location ? *self->args_.location : LocationService::instance();
    // The answer is not looked at; the measurement goes on whether or not the permission is given.
    co_await location.requestLocationPermission();
    if (!self)
        co_return;
    const NetworkConnectionDetectionService detection(self->args_.connectionTypes);
    const bool connected = co_await detection.doesUserHaveConnection();
    if (!self)
        co_return;
    // The run is started without being awaited, so this coroutine ends while the measurement goes
    // on.
    if (connected)
        startDetached(self);
    else
        self->setOverlay(true);
}

// The controller is a separate argument because it outlives the screen, so the run can go on after
// self has become null. A failed start is returned, not thrown. The screen must still exist at the
// call, since the wake lock is looked up through it.
QCoro::Task<ImmediateStart> MeasurementLayoutScreen::attemptToStartMeasurement(
    Self self, InterfaceMeasurementController* controller) {
    // The lock is the one of the screen's window; it outlives the run even when the screen goes.
    ScreenWakeLock& wakeLock = ScreenWakeLock::of(self);
    wakeLock.enable();
    ImmediateStart outcome = ImmediateStart::ran;
    if (controller->isMeasurementRunning()) {
        if (self)
            self->showMeasurementInProgressToast();
        outcome = ImmediateStart::alreadyRunning;
    } else {
        try {
            // The wake lock stays on for as long as this await takes.
            co_await controller->startMeasure();
        } catch (...) {
            logger().warning("startMeasure failed", std::current_exception());
            outcome = ImmediateStart::startFailed;
            // The toast needs the screen, which may have gone during the await; the outcome is
            // returned either way.
            if (self) {
                Toaster::of(self).show(
                    self, Toast{ToastStyle::error,
                                QStringLiteral("Servidor não alcançado."),
                                QStringLiteral("Volte para a tela inicial, para iniciar uma nova "
                                               "medição."),
                                std::nullopt,
                                {}});
            }
        }
    }
    wakeLock.disable();
    co_return outcome;
}

void MeasurementLayoutScreen::showMeasurementInProgressToast() {
    Toaster::of(this).show(
        this, Toast{ToastStyle::error,
                    QStringLiteral("Medição em andamento."),
                    QStringLiteral("Aguarde um instante para começar uma nova medição."),
                    kInProgressToastDuration,
                    {}});
}

// Skips the permission request and the connection check, which have already run on the way to the
// overlay. A mistaken finding of no connection therefore cannot keep the user from measuring.
void MeasurementLayoutScreen::measureAnyway() {
    startDetached(Self(this));
    setOverlay(false);
}

// Needs a live screen, because the controller is read from it before the task begins.
void MeasurementLayoutScreen::startDetached(Self self) {
    detachTask(runToItsEnd(self, self->controller_),
               "MeasurementLayoutScreen.attemptToStartMeasurement");
}

QCoro::Task<void> MeasurementLayoutScreen::runToItsEnd(Self self,
                                                       InterfaceMeasurementController* controller) {
    // The outcome is dropped: a failed start has already been logged by the call.
    co_await attemptToStartMeasurement(self, controller);
}

void MeasurementLayoutScreen::setOverlay(bool shown) {
    // Without this test a second show would build a new blur and pull the focus back to "Fechar".
    if (shown == overlayShown_)
        return;
    overlayShown_ = shown;
    if (shown) {
        if (content_ != nullptr)
            content_->setGraphicsEffect(blurOfTheVeil());
        overlay_->setGeometry(rect());
        overlay_->show();
        overlay_->raise();
        // Brings the focus into the veil, from where focusNextPrevChild keeps Tab between its two
        // links.
        overlay_->closeAction()->setFocus(Qt::OtherFocusReason);
    } else {
        overlay_->hide();
        // Setting a null effect removes the blur, and the widget deletes it.
        if (content_ != nullptr)
            content_->setGraphicsEffect(nullptr);
    }
}

bool MeasurementLayoutScreen::isExpert() const {
    return expert_ != nullptr && expert_->state();
}

void MeasurementLayoutScreen::onState(const MeasurementControllerState& state) {
    // Reads the controller's own state, not the argument.
    rebuild();
    if (immediateConsole_)
        immediateConsole_->onState(state);
    // The content and the console have had the state by now, whichever page is in front. What the
    // other page takes over is the notices, the return to idle and the report.
    if (args_.statesHandledElsewhere && args_.statesHandledElsewhere(this))
        return;
    using K = MeasurementStateKind;
    switch (state.kind()) {
        case K::measurementTimeoutStateInitial:
        case K::measurementTimeoutStatePerformingSetup:
            Toaster::of(this).show(this, Toast{ToastStyle::information,
                                               {},
                                               toQString(state.message),
                                               state.duration,
                                               kServerListNoticeKey});
            break;
        case K::measurementTimeoutCompletedStateInitial:
        case K::measurementTimeoutCompletedStatePerformingSetup:
            // Only the list's own notice: an error shown meanwhile (a store that cannot be
            // opened, a measurement not saved) keeps its own time.
            Toaster::of(this).dismiss(this, kServerListNoticeKey);
            break;
        case K::measurementControllerCancelled:
            // There is no report to wait for, so the controller returns to idle at once; after a
            // completed run this happens kReportDelay later.
            controller_->notifyUiCompleted();
            break;
        case K::measurementControllerCompleted:
            // A failed save and failed tests are told separately, so one run can show both
            // notices.
            if (state.measurementContext && state.measurementContext->saveFailure)
                Toaster::of(this).show(this, unsavedMeasurementToast());
            if (state.measurementContext) {
                const std::string failed =
                    ImmediateMeasurementConsole::failedTests(*state.measurementContext, false);
                // An empty text means that there is no failed test to name.
                if (!failed.empty())
                    Toaster::of(this).show(this, failedTestsToast(failed));
            }
            onCompleted(state);
            break;
        // Shows the message and leaves the controller in its error state; notifyUiCompleted is not
        // called from here.
        case K::measurementError:
            logger().info("state is MeasurementError");
            Toaster::of(this).show(
                this, Toast{ToastStyle::error, toQString(state.message), {}, std::nullopt, {}});
            break;
        default:
            break;
    }
}

void MeasurementLayoutScreen::onCompleted(const MeasurementControllerState& state) {
    // The immediate path ends the program right after the run; no report opens then.
    if (args_.immediateMeasurement)
        return;
    // Stays empty when the state has no context; the report action is then given no row.
    std::optional<TavriMeasurementEntity> row;
    if (state.measurementContext) {
        // A copy, so the id set below does not change the context's own entity.
        row = state.measurementContext->measurementEntity;
        // The run's copy of its row was built before the store gave it an id; the report
        // tells a stored measurement by its id, as it does for the history's rows.
        if (row)
            row->id = state.measurementContext->storedMeasurementId;
    }
    Self self(this);
    InterfaceMeasurementController* controller = controller_;
    // Stays empty when the route gives neither action, which is why the timer tests it.
    std::function<void()> openReport;
    if (args_.onPrepareReport)
        openReport = args_.onPrepareReport(std::move(row));
    else if (args_.onOpenReport)
        openReport = [open = args_.onOpenReport, row = std::move(row)] { open(row); };
    // Owned by the controller: it returns to idle even when the screen is gone by then.
    UiScheduler::of(this).singleShot(controller, kReportDelay, [self, controller, openReport] {
        // Comes before the test of self, so that the controller is released even without a screen,
        // and the report opens after the return to idle.
        controller->notifyUiCompleted();
        if (self && openReport)
            openReport();
    });
}

void MeasurementLayoutScreen::buildContent() {
    if (controller_ == nullptr)
        return;
    const bool mobile = Breakpoints::isMobile(Breakpoints::windowWidth(this, args_.windowWidth));
    // There are more width classes than layouts may need, so a change that keeps the same layout
    // keeps the widget too. An empty contentIsMobile_ equals neither true nor false, so the first
    // call goes on to build.
    if (contentIsMobile_ == mobile && content_ != nullptr)
        return;
    contentIsMobile_ = mobile;
    MeasurementContentInputs inputs;
    inputs.controller = controller_;
    inputs.expert = expert_;
    inputs.repository = args_.repository;
    Self self(this);
    // onStartMeasurement tests the guarded pointer itself, so a press after the screen has gone
    // does nothing.
    inputs.onStart = [self] { detachTask(onStartMeasurement(self), "onStartMeasurement"); };
    inputs.onOpenHistory = args_.onOpenHistory;
    inputs.onOpenReportFromList = args_.onOpenReportFromList;
    inputs.connectionTypes = args_.connectionTypes;
    MeasurementContentLayout* next =
        mobile ? static_cast<MeasurementContentLayout*>(new MeasurementMobileScreen(inputs))
               : new MeasurementDesktopScreen(inputs);
    if (content_ != nullptr) {
        // Taken out of the layout first, so that the old and the new content do not share the
        // space.
        layout_->removeWidget(content_);
        retireWidget(content_);
    }
    content_ = next;
    layout_->addWidget(content_);
    // The blur belonged to the old widget, so an overlay that is up needs a new one on its
    // replacement.
    if (overlayShown_)
        content_->setGraphicsEffect(blurOfTheVeil());
    // The new content would otherwise wait for the next change of state before showing the present
    // one.
    rebuild();
    // A child added later lies above its siblings, so the overlay has to be brought back on top.
    overlay_->raise();
}

// Hands the content both of its sources, the controller's state and the expert mode, and is called
// when either changes. The tests let it run before any content exists and on a screen without a
// controller.
void MeasurementLayoutScreen::rebuild() {
    if (content_ != nullptr && controller_ != nullptr)
        content_->setState(controller_->state(), isExpert());
}

}  // namespace tavri
