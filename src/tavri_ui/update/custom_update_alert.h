// tavri_ui/update/custom_update_alert: shows its child and, over the window, the update prompt when
// the updater's checker finds it due.
#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

// After the Qt headers: moc cannot parse <coroutine> when it comes first.
#include <QCoroTask>

namespace tavri {

class Overlay;
class TavriUpdater;

// The handle on the update dialog, by which the splash screen tells whether the prompt is up.
// The root owns one and provides it down the widget tree; without one a prompt still opens,
// but nothing can tell it is up.
class UpdateDialogKey {
  public:
    // Whether a prompt dialog is open now.
    bool isMounted() const;
    Overlay* overlay() const;
    void attach(Overlay* overlay);

  private:
    QPointer<Overlay> overlay_;
};

struct CustomUpdateAlertCallbacks {
    // No button of the prompt calls it.
    std::function<void()> onIgnore;
    std::function<void()> onLater;
    std::function<void()> onUpdate;
};

// Asks the checker once per appearance whether the prompt is due (once the window is on the
// screen: the read is no part of its first frame), and opens it on the window of
// `navigatorKey` (this alert's own when null) as a dialog that neither Escape nor a tap outside
// closes. An answer that comes after the alert went shows nothing.
class CustomUpdateAlert : public QWidget {
    Q_OBJECT

  public:
    CustomUpdateAlert(QWidget* child, CustomUpdateAlertCallbacks callbacks, TavriUpdater& updater,
                      QWidget* navigatorKey = nullptr, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }

    // The same prompt without a child: asks the checker whether it is due and, when it is, the
    // page is still shown and no prompt is up, opens it on the page's window.
    static QCoro::Task<void> promptOver(QPointer<QWidget> page,
                                        CustomUpdateAlertCallbacks callbacks,
                                        TavriUpdater& updater);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    static QCoro::Task<void> ask(QPointer<QWidget> shown, QPointer<QWidget> host,
                                 CustomUpdateAlertCallbacks callbacks, TavriUpdater* updater);

    QWidget* child_;
    CustomUpdateAlertCallbacks callbacks_;
    TavriUpdater* updater_;
    QPointer<QWidget> navigatorKey_;
    bool asked_ = false;
};

}  // namespace tavri
