/*
 * Puts the update prompt over a window. The first show of an alert, or a direct call of
 * promptOver, leads to ask, which awaits the checker's answer and then tests that the page is
 * still visible and that no prompt is up. Only after that does openPrompt build the dialog, open
 * it and hand its overlay to the UpdateDialogKey found from the host. That handle is the state
 * shared with the splash screen and with later asks. The dialog can outlive the widget that asked,
 * so its buttons carry their own copies of the callbacks.
 */
#include "tavri_ui/update/custom_update_alert.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include "tavri_common/async/detach.h"
#include "tavri_design_system/controls/after_first_paint.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_ui_base/provided.h"
#include "tavri_updater/tavri_updater.h"

namespace tavri {
namespace {

// A flat text button of the prompt: its label in the main text colour, no pressed highlight.
class PromptTextButton final : public QAbstractButton, public TokenAware {
  public:
    // The label is also the object name and the accessible name, so a lookup by object name
    // depends on the text of the message.
    PromptTextButton(const QString& label, std::function<void()> onPressed, QWidget* parent)
        : QAbstractButton(parent) {
        setText(label);
        setObjectName(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        connect(this, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] {
            // Calling an empty std::function throws, so a button made without a callback does
            // nothing.
            if (onPressed)
                onPressed();
        });
    }

    QSize sizeHint() const override {
        // Measured in the style paintEvent draws with, so that the label fits. A label 60 px wide
        // gives 84 by 40.
        const QFontMetrics metrics(TextStyle::medium14.font());
        return {metrics.horizontalAdvance(text()) + 2 * kPaddingX, 40};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintFocusRing(painter, this, height() / 2.0);
        painter.setFont(TextStyle::medium14.font());
        painter.setPen(QColor::fromRgba(colors(this).commonText()));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

  private:
    static constexpr int kPaddingX = 12;
};

// Two wrapped lines of text over a row of buttons. A critical prompt gets no Later button, and
// onLater is then dropped. The widget comes back without a parent, so the caller must give it an
// owner.
QWidget* promptContent(const CustomMessages& messages, bool critical, std::function<void()> onLater,
                       std::function<void()> onUpdate) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 0, 8, 8);
    column->setSpacing(12);
    for (const std::string* text : {&messages.body, &messages.prompt}) {
        auto* line = new TavriText(QString::fromStdString(*text), TextStyle::regular14, content);
        line->setWrap(true);
        column->addWidget(line);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Comes before the buttons, so that the spare width pushes them to the trailing edge.
    buttons->addStretch();
    if (!critical) {
        buttons->addWidget(new PromptTextButton(QString::fromStdString(messages.buttonLater),
                                                std::move(onLater), content));
    }
    buttons->addWidget(new PromptTextButton(QString::fromStdString(messages.buttonUpdate),
                                            std::move(onUpdate), content));
    column->addLayout(buttons);
    return content;
}

// The dialog on the window of `host`, which neither Escape nor a tap outside closes.
void openPrompt(QWidget* host, const CustomUpdateAlertCallbacks& callbacks, TavriUpdater& updater) {
    const CustomUpdateChecker& checker = updater.checker();
    // The offer is read here, not passed on by ask. Without one nothing opens and the handle stays
    // as it was.
    const auto offer = checker.offer();
    if (!offer)
        return;
    const bool critical = offer->critical;
    // The button callbacks are made before the overlay exists, so they share this slot, which is
    // filled once the dialog opens. The QPointer in it turns null when the overlay is destroyed,
    // and a late tap then closes nothing.
    auto overlay = std::make_shared<QPointer<Overlay>>();
    // The buttons outlive the alert (the dialog is the window's): they hold nothing of it.
    auto onLater = [overlay, later = callbacks.onLater] {
        // Runs before the close, so the handle still reports the prompt as mounted during the
        // callback; the splash screen's answer has to get past that check.
        if (later)
            later();
        if (*overlay)
            (*overlay)->close();
    };
    // The updater is held by plain pointer: it must outlive the dialog, not just the widget that
    // asked.
    auto onUpdate = [overlay, update = callbacks.onUpdate, updater = &updater, critical] {
        if (update)
            update();
        updater->updateAppByPlatform();
        // A critical prompt stays open after the tap.
        if (!critical && *overlay)
            (*overlay)->close();
    };
    const CustomMessages& messages = checker.messages();
    auto* modal =
        new TavriModal(QString::fromStdString(messages.title), nullptr,
                       promptContent(messages, critical, std::move(onLater), std::move(onUpdate)),
                       ColorRef(ColorToken::cardSurface));
    OverlayOptions options;
    options.kind = OverlayKind::dialog;
    options.dismissable = false;
    options.fadeInMs = 100;
    options.place = [modal](QSize layer, QWidget*) { return modal->placeIn(layer); };
    *overlay = OverlayHost::of(host)->open(modal, std::move(options));
    // From here on isMounted is true, which stops a later ask and holds back the splash screen's
    // timer.
    if (auto* key = Provided<UpdateDialogKey>::of(host))
        key->attach(*overlay);
    detachTask(checker.promptShown(), "CustomUpdateAlert.promptShown");
}

// Runs `then` now when the widget's window is on the screen, else once its first frame is out.
void whenOnScreen(QWidget* widget, std::function<void()> then) {
    // A widget whose window has no native handle yet has no exposure to test; `then` runs within
    // this call, as it does for an exposed window.
    QWindow* window = widget->window()->windowHandle();
    if (!window || window->isExposed()) {
        then();
        return;
    }
    afterFirstPaint(widget, std::move(then));
}

}  // namespace

// The pointer is null before the first attach and after the overlay is destroyed; the second test
// covers an overlay that has finished but still exists.
bool UpdateDialogKey::isMounted() const {
    return overlay_ && !overlay_->isFinished();
}

// Null once the overlay is destroyed, but it may be one that has already finished: isMounted tells
// whether the prompt is open.
Overlay* UpdateDialogKey::overlay() const {
    return overlay_;
}

// Replaces the earlier overlay without closing it, and takes no ownership.
void UpdateDialogKey::attach(Overlay* overlay) {
    overlay_ = overlay;
}

CustomUpdateAlert::CustomUpdateAlert(QWidget* child, CustomUpdateAlertCallbacks callbacks,
                                     TavriUpdater& updater, QWidget* navigatorKey, QWidget* parent)
    : QWidget(parent),
      child_(child),
      callbacks_(std::move(callbacks)),
      updater_(&updater),
      navigatorKey_(navigatorKey) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the child a child widget of the alert, which then owns it.
    layout->addWidget(child_);
}

void CustomUpdateAlert::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (asked_)
        return;
    // Set before the wait, so that another show event ahead of the first frame cannot queue a
    // second ask. It is not reset: hiding and showing the same alert asks nothing new.
    asked_ = true;
    // Reading the feed is no part of the window's first frame: it starts once that is out.
    whenOnScreen(this, [this] {
        // Chosen only now, since the navigator widget may have gone during the wait; the alert is
        // then the host itself.
        QWidget* host = navigatorKey_ ? navigatorKey_.data() : this;
        detachTask(ask(this, host, callbacks_, updater_), "CustomUpdateAlert.ask");
    });
}

// The page is both the widget that must still be visible and the host of the dialog. The updater
// is used after a suspension, so it must live until the task ends.
QCoro::Task<void> CustomUpdateAlert::promptOver(QPointer<QWidget> page,
                                                CustomUpdateAlertCallbacks callbacks,
                                                TavriUpdater& updater) {
    co_await ask(page, page, std::move(callbacks), &updater);
}

// `shown` may have gone, or be hidden, by the time the checker answers: then the answer shows
// nothing.
QCoro::Task<void> CustomUpdateAlert::ask(QPointer<QWidget> shown, QPointer<QWidget> host,
                                         CustomUpdateAlertCallbacks callbacks,
                                         TavriUpdater* updater) {
    const bool due = co_await updater->checker().shouldDisplayUpgrade();
    if (!due || !shown || !shown->isVisible() || !host)
        co_return;
    // Tested after the await: of two asks in flight under one handle, the first to resume opens
    // the prompt and the second stops here. Nothing suspends between this test and the attach in
    // openPrompt.
    if (const auto* key = Provided<UpdateDialogKey>::of(host); key && key->isMounted())
        co_return;
    openPrompt(host, callbacks, *updater);
}

}  // namespace tavri
