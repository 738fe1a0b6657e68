// tavri_design_system/overlays/overlay_host: the layer of a window where dialogs, bottom sheets
// and tooltips open, and where toasts stack. It is a child widget covering the window, so an
// overlay paints with the window's colour scope and theme and works on the offscreen
// platform; nothing here runs a nested event loop: an overlay reports its result once,
// through `finished`.
#pragma once

#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

// After the Qt headers: moc fails to parse <coroutine> when it comes first.
#include "tavri_common/async/replay_stream.h"

namespace tavri {

enum class OverlayKind {
    dialog,  // centred over a dimming barrier
    sheet,   // full width at the bottom, rising into place
    popup,   // placed by its opener (tooltips), over a clear barrier
    // No barrier: input and focus stay with the window, which takes every press outside
    // the toasts. Stacked in a corner or at the middle of the top or bottom edge where
    // they cover none of the window's controls (the top right when free), the newest
    // nearest the edge, above every other overlay.
    toast,
};

struct OverlayOptions {
    OverlayKind kind = OverlayKind::dialog;
    // Whether a tap on the barrier or Escape closes it (with no result).
    bool dismissable = true;
    // The barrier's colour; by default 0x8A000000 for dialogs and sheets, clear for popups.
    std::optional<QColor> barrier;
    // Where focus returns when it closes; by default the widget that had it on opening.
    QPointer<QWidget> opener;
    // The widget the overlay belongs to, when it is not the window: once it is destroyed
    // the overlay closes with no result.
    QPointer<QWidget> owner;
    // Places the content in the layer (of the given size); by kind when not given.
    std::function<QRect(QSize layer, QWidget* content)> place;
    // Fade-in and fade-out durations before Motion's scale.
    int fadeInMs = 0;
    int fadeOutMs = 0;
};

inline constexpr QRgb kDialogBarrier = 0x8A000000;

// One open overlay: the barrier across the window and the content on it.
class Overlay final : public QWidget {
    Q_OBJECT

  public:
    QWidget* content() const { return content_; }
    const OverlayOptions& options() const { return options_; }
    bool isFinished() const { return finished_; }
    // The result `finished` carries, kept apart from the overlay: an awaiting task gets it
    // on a later turn of the loop even when the overlay is gone by then.
    AsyncResult<std::optional<QVariant>> completion() const { return completion_; }

    // Closes it with `result` (none: dismissed); later calls do nothing.
    void close(std::optional<QVariant> result = std::nullopt);
    // The overlay `widget` lies in, or null.
    static Overlay* containing(const QWidget* widget);
    // Places the content again; done by itself whenever the content's size hint changes.
    void relayout();

    ~Overlay() override;

  signals:
    // Once: on close, or with none when the overlay goes away without being closed.
    void finished(std::optional<QVariant> result);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    friend class OverlayHost;
    Overlay(QWidget* host, QWidget* content, OverlayOptions options);
    void dismiss();
    void ownerGone();

    QWidget* content_;
    OverlayOptions options_;
    bool finished_ = false;
    AsyncResult<std::optional<QVariant>> completion_;
};

class OverlayHost final : public QWidget {
    Q_OBJECT

  public:
    // The layer of `widget`'s window, made on first use.
    static OverlayHost* of(QWidget* widget);
    // The layer of the window if one was made.
    static OverlayHost* find(const QWidget* widget);
    ~OverlayHost() override;

    // Opens `content` (taking it over) on top of the layer and moves focus into it.
    Overlay* open(QWidget* content, OverlayOptions options = {});
    // The open overlays other than toasts, bottom first (those closing are left out).
    QList<Overlay*> overlays() const;
    Overlay* top() const;
    // The open toasts, the newest first.
    QList<Overlay*> toasts() const;

    static constexpr int kToastMargin = 16;
    static constexpr int kToastGap = 8;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class Overlay;
    explicit OverlayHost(QWidget* window);
    void overlayGone();
    // Stacks the toasts and limits the layer's input to them while nothing else is open.
    void layoutToasts();
    void updateInputRegion();
    void raiseToasts();

    // Where the toasts stand now (a place of the source's list); kept while it stays free.
    std::optional<int> toastPlace_;
    bool watchingControls_ = false;
    bool toastsQueued_ = false;
};

}  // namespace tavri
