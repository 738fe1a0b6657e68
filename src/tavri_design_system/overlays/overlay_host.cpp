#include "tavri_design_system/overlays/overlay_host.h"

#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/tokens/motion.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace tavri {

namespace {

QRect placeByKind(OverlayKind kind, QSize layer, QWidget* content) {
    const QSize hint = content->sizeHint().boundedTo(layer);
    switch (kind) {
        case OverlayKind::sheet: {
            const int height = content->hasHeightForWidth() ? content->heightForWidth(layer.width())
                                                            : hint.height();
            const int clamped = std::min(height, layer.height());
            return QRect(0, layer.height() - clamped, layer.width(), clamped);
        }
        case OverlayKind::dialog:
        case OverlayKind::popup:
        case OverlayKind::toast:
            break;
    }
    return QRect(QPoint((layer.width() - hint.width()) / 2, (layer.height() - hint.height()) / 2),
                 hint);
}

// The first control of `root`; a scroll area only when it holds none, since the area that
// holds the controls comes before them.
QWidget* firstFocusable(QWidget* root) {
    QWidget* area = nullptr;
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(root) || !child->isEnabled() ||
            !(child->focusPolicy() & Qt::TabFocus))
            continue;
        if (qobject_cast<QAbstractScrollArea*>(child) == nullptr)
            return child;
        if (area == nullptr)
            area = child;
    }
    return area;
}

void fade(QWidget* widget, double from, double to, int milliseconds, QEasingCurve curve,
          std::function<void()> done) {
    const int duration = Motion::duration(milliseconds);
    if (duration <= 0) {
        widget->setGraphicsEffect(nullptr);
        if (done)
            done();
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(from);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(duration);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setEasingCurve(curve);
    QObject::connect(animation, &QPropertyAnimation::finished, widget,
                     [widget, done = std::move(done), to] {
                         if (to >= 1)
                             widget->setGraphicsEffect(nullptr);
                         if (done)
                             done();
                     });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Where a column of toasts may stand, in the order they are tried.
enum class ToastPlace { topRight, bottomRight, topCentre, bottomCentre, topLeft, bottomLeft };
constexpr ToastPlace kToastPlaces[] = {ToastPlace::topRight,  ToastPlace::bottomRight,
                                       ToastPlace::topCentre, ToastPlace::bottomCentre,
                                       ToastPlace::topLeft,   ToastPlace::bottomLeft};

bool atBottom(ToastPlace place) {
    return place == ToastPlace::bottomRight || place == ToastPlace::bottomCentre ||
           place == ToastPlace::bottomLeft;
}

QRect toastColumn(ToastPlace place, QSize layer, QSize column, int margin) {
    int x = layer.width() - margin - column.width();
    if (place == ToastPlace::topCentre || place == ToastPlace::bottomCentre)
        x = (layer.width() - column.width()) / 2;
    else if (place == ToastPlace::topLeft || place == ToastPlace::bottomLeft)
        x = margin;
    const int y = atBottom(place) ? layer.height() - margin - column.height() : margin;
    return QRect(QPoint(x, y), column);
}

// The visible parts of what the user presses or types into under `at`, in `window`'s
// coordinates: buttons and whatever takes focus by Tab, but not the scrolling areas or the
// barriers that merely hold them, nor the toasts. Walked by hand: a widget being destroyed
// leaves empty places in its list of children, which findChildren would follow.
void collectControls(const QObject* at, QWidget* window, QList<QRect>& controls) {
    for (QObject* child : at->children()) {
        if (child == nullptr || !child->isWidgetType())
            continue;
        auto* widget = static_cast<QWidget*>(child);
        if (!widget->isVisible())
            continue;
        auto* overlay = qobject_cast<Overlay*>(widget);
        if (overlay != nullptr && overlay->options().kind == OverlayKind::toast)
            continue;
        const bool control = qobject_cast<QAbstractButton*>(widget) != nullptr ||
                             (widget->focusPolicy() & Qt::TabFocus);
        if (control && overlay == nullptr && widget->isEnabled() &&
            qobject_cast<QAbstractScrollArea*>(widget) == nullptr) {
            const QRect seen = widget->visibleRegion().boundingRect();
            if (!seen.isEmpty())
                controls.append(QRect(widget->mapTo(window, seen.topLeft()), seen.size()));
        }
        collectControls(widget, window, controls);
    }
}

// The place whose column covers no control, trying `current` first so that a stack stays
// where it is while it can; when every place covers one, the place covering the fewest,
// then the least area.
ToastPlace chooseToastPlace(std::optional<ToastPlace> current, QSize layer, QSize column,
                            int margin, const QList<QRect>& controls) {
    const auto cost = [&](ToastPlace place) {
        const QRect area = toastColumn(place, layer, column, margin);
        std::pair<int, qint64> covered{0, 0};
        for (const QRect& control : controls) {
            const QRect common = area.intersected(control);
            if (common.isEmpty())
                continue;
            covered.first += 1;
            covered.second += qint64(common.width()) * common.height();
        }
        return covered;
    };
    if (current && cost(*current).first == 0)
        return *current;
    ToastPlace best = kToastPlaces[0];
    std::pair<int, qint64> bestCost = cost(best);
    for (ToastPlace place : kToastPlaces) {
        const auto placeCost = cost(place);
        if (placeCost < bestCost) {
            best = place;
            bestCost = placeCost;
        }
    }
    return best;
}

}  // namespace

// --- Overlay

Overlay::Overlay(QWidget* host, QWidget* content, OverlayOptions options)
    : QWidget(host), content_(content), options_(std::move(options)) {
    setFocusPolicy(Qt::StrongFocus);
    if (!options_.barrier) {
        const bool clear =
            options_.kind == OverlayKind::popup || options_.kind == OverlayKind::toast;
        options_.barrier = clear ? QColor(Qt::transparent) : QColor::fromRgba(kDialogBarrier);
    }
    content_->setParent(this);
    content_->show();
    // A widget announces its destruction after leaving the focus chain but before its
    // QPointers are cleared: focus given to it then stays on freed memory. Dropped first, so
    // an opener that is also the owner is gone before ownerGone runs.
    if (options_.opener)
        connect(options_.opener, &QObject::destroyed, this, [this] { options_.opener = nullptr; });
    if (options_.owner)
        connect(options_.owner, &QObject::destroyed, this, &Overlay::ownerGone);
}

Overlay::~Overlay() {
    if (!finished_) {
        finished_ = true;
        completion_.set(std::nullopt);
        emit finished(std::nullopt);
    }
}

Overlay* Overlay::containing(const QWidget* widget) {
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (auto* overlay = qobject_cast<Overlay*>(const_cast<QWidget*>(at)))
            return overlay;
    }
    return nullptr;
}

void Overlay::close(std::optional<QVariant> result) {
    if (finished_)
        return;
    finished_ = true;
    // The barrier stops taking input at once; the content may still fade out.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const bool hadFocus = isAncestorOf(QApplication::focusWidget()) || hasFocus() ||
                          (window()->focusWidget() && isAncestorOf(window()->focusWidget()));
    if (hadFocus && options_.opener)
        options_.opener->setFocus(Qt::PopupFocusReason);
    else if (hadFocus)
        clearFocus();
    completion_.set(result);
    QPointer<Overlay> self(this);
    emit finished(std::move(result));
    if (!self)
        return;
    if (auto* host = qobject_cast<OverlayHost*>(parentWidget()))
        host->layoutToasts();
    fade(this, 1, 0, options_.fadeOutMs, Motion::easeInOut(), [self] {
        if (self) {
            self->hide();
            self->deleteLater();
        }
    });
}

void Overlay::dismiss() {
    if (options_.dismissable)
        close(std::nullopt);
}

void Overlay::ownerGone() {
    // What the owner holds goes with it: focus must not go back there either.
    if (options_.opener &&
        (options_.opener == options_.owner || options_.owner->isAncestorOf(options_.opener)))
        options_.opener = nullptr;
    close(std::nullopt);
}

void Overlay::relayout() {
    if (options_.kind == OverlayKind::toast) {
        if (auto* host = qobject_cast<OverlayHost*>(parentWidget()))
            host->layoutToasts();
        return;
    }
    const QRect place = options_.place ? options_.place(size(), content_)
                                       : placeByKind(options_.kind, size(), content_);
    content_->setGeometry(place);
}

bool Overlay::event(QEvent* event) {
    // The content asks for another size (a panel opened, data arrived): placed again, it
    // grows up to what its placing allows and scrolls beyond.
    if (event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::event(event);
}

void Overlay::paintEvent(QPaintEvent*) {
    if (options_.barrier->alpha() == 0)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), *options_.barrier);
}

void Overlay::mousePressEvent(QMouseEvent* event) {
    // Presses on the content that it leaves unhandled arrive here too.
    if (!content_->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void Overlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Overlay::resizeEvent(QResizeEvent*) {
    // A toast is as large as its content; the layer places it.
    if (options_.kind == OverlayKind::toast)
        content_->setGeometry(rect());
    else
        relayout();
}

bool Overlay::focusNextPrevChild(bool next) {
    // Tab cycles inside the overlay: what lies under the barrier is out of reach. The barrier
    // itself holds the focus only when the content has no control: there it would be a stop
    // that shows nothing.
    const bool controls = firstFocusable(content_) != nullptr;
    QWidget* at = focusWidget();
    for (int guard = 0; guard < 1000; ++guard) {
        at = at == nullptr ? (next ? nextInFocusChain() : previousInFocusChain())
                           : (next ? at->nextInFocusChain() : at->previousInFocusChain());
        if (at == nullptr)
            return false;
        if (at == this ? controls : !isAncestorOf(at))
            continue;
        if (at->isVisible() && at->isEnabled() && (at->focusPolicy() & Qt::TabFocus)) {
            at->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

// --- OverlayHost

OverlayHost::OverlayHost(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("OverlayHost"));
    setGeometry(window->rect());
    hide();
    window->installEventFilter(this);
}

OverlayHost::~OverlayHost() {
    if (watchingControls_)
        qApp->removeEventFilter(this);
    // The overlays die with the layer, after this destructor: none may call back into it.
    for (Overlay* overlay : findChildren<Overlay*>(QString(), Qt::FindDirectChildrenOnly))
        disconnect(overlay, &QObject::destroyed, this, nullptr);
}

OverlayHost* OverlayHost::find(const QWidget* widget) {
    if (widget == nullptr)
        return nullptr;
    return widget->window()->findChild<OverlayHost*>(QString(), Qt::FindDirectChildrenOnly);
}

OverlayHost* OverlayHost::of(QWidget* widget) {
    if (auto* host = find(widget))
        return host;
    return new OverlayHost(widget->window());
}

Overlay* OverlayHost::open(QWidget* content, OverlayOptions options) {
    const bool toast = options.kind == OverlayKind::toast;
    if (!options.opener && !toast)
        options.opener = window()->focusWidget();
    auto* overlay = new Overlay(this, content, std::move(options));
    connect(overlay, &QObject::destroyed, this, &OverlayHost::overlayGone);
    setGeometry(parentWidget()->rect());
    show();
    raise();
    if (toast) {
        overlay->setFocusPolicy(Qt::NoFocus);
        overlay->show();
        layoutToasts();
    } else {
        overlay->setGeometry(rect());
        overlay->show();
        overlay->raise();
        overlay->relayout();
        updateInputRegion();
    }
    raiseToasts();
    if (toast) {
        // Focus stays where the user had it.
    } else if (QWidget* first = firstFocusable(content)) {
        first->setFocus(Qt::PopupFocusReason);
        KeyboardFocus::instance().focusHandedOn();
    } else
        overlay->setFocus(Qt::PopupFocusReason);
    fade(
        content, 0, 1, overlay->options().fadeInMs,
        overlay->options().kind == OverlayKind::dialog ? Motion::decelerate() : Motion::easeInOut(),
        {});
    return overlay;
}

QList<Overlay*> OverlayHost::overlays() const {
    QList<Overlay*> open;
    for (QObject* child : children()) {
        auto* overlay = qobject_cast<Overlay*>(child);
        if (overlay != nullptr && !overlay->isFinished() &&
            overlay->options().kind != OverlayKind::toast)
            open.append(overlay);
    }
    return open;
}

QList<Overlay*> OverlayHost::toasts() const {
    QList<Overlay*> open;
    for (QObject* child : children()) {
        auto* overlay = qobject_cast<Overlay*>(child);
        if (overlay != nullptr && !overlay->isFinished() &&
            overlay->options().kind == OverlayKind::toast)
            open.prepend(overlay);
    }
    return open;
}

void OverlayHost::layoutToasts() {
    const QList<Overlay*> open = toasts();
    const int widest = std::max(0, width() - 2 * kToastMargin);
    QList<QSize> sizes;
    QSize column(0, -kToastGap);
    for (Overlay* toast : open) {
        QWidget* content = toast->content();
        const int toastWidth = std::min(content->sizeHint().width(), widest);
        const int toastHeight = content->hasHeightForWidth() ? content->heightForWidth(toastWidth)
                                                             : content->sizeHint().height();
        sizes.append(QSize(toastWidth, toastHeight));
        column =
            QSize(std::max(column.width(), toastWidth), column.height() + toastHeight + kToastGap);
    }
    if (!open.isEmpty()) {
        QList<QRect> controls;
        collectControls(parentWidget(), parentWidget(), controls);
        const auto place = static_cast<ToastPlace>(toastPlace_.value_or(0));
        const ToastPlace chosen =
            chooseToastPlace(toastPlace_ ? std::optional(place) : std::nullopt, size(), column,
                             kToastMargin, controls);
        toastPlace_ = static_cast<int>(chosen);
        const QRect area = toastColumn(chosen, size(), column, kToastMargin);
        // The newest stands nearest the window's edge.
        int edge = atBottom(chosen) ? area.bottom() + 1 : area.top();
        for (qsizetype i = 0; i < open.size(); ++i) {
            const QSize toastSize = sizes[i];
            int x = area.right() + 1 - toastSize.width();
            if (chosen == ToastPlace::topCentre || chosen == ToastPlace::bottomCentre)
                x = area.left() + (area.width() - toastSize.width()) / 2;
            else if (chosen == ToastPlace::topLeft || chosen == ToastPlace::bottomLeft)
                x = area.left();
            const int y = atBottom(chosen) ? edge - toastSize.height() : edge;
            open[i]->setGeometry(QRect(QPoint(x, y), toastSize));
            edge = atBottom(chosen) ? y - kToastGap : y + toastSize.height() + kToastGap;
        }
    } else {
        toastPlace_.reset();
    }
    // While toasts show, the window's controls may come and go beneath them (another page):
    // every widget shown or hidden in the window has them placed again.
    if (open.isEmpty() != !watchingControls_) {
        watchingControls_ = !open.isEmpty();
        if (watchingControls_)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }
    updateInputRegion();
}

void OverlayHost::updateInputRegion() {
    // The layer covers the window; while only toasts are on it, presses elsewhere must reach
    // the window below, which a mask gives (an overlay still fading out keeps the full layer).
    QRegion toastArea;
    for (QObject* child : children()) {
        auto* overlay = qobject_cast<Overlay*>(child);
        if (overlay == nullptr)
            continue;
        if (overlay->options().kind != OverlayKind::toast) {
            clearMask();
            return;
        }
        if (!overlay->isFinished())
            toastArea += overlay->geometry();
    }
    if (toastArea.isEmpty())
        toastArea = QRect(0, 0, 1, 1);  // an empty mask would mean no mask at all
    setMask(toastArea);
}

void OverlayHost::raiseToasts() {
    const QList<Overlay*> open = toasts();
    for (auto at = open.rbegin(); at != open.rend(); ++at)
        (*at)->raise();
}

Overlay* OverlayHost::top() const {
    const auto open = overlays();
    return open.isEmpty() ? nullptr : open.last();
}

void OverlayHost::overlayGone() {
    // Called from the destroyed signal: the child list may still hold the dying one.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (findChildren<Overlay*>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
                hide();
            else
                updateInputRegion();
        },
        Qt::QueuedConnection);
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
    if (watchingControls_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide) &&
        watched->isWidgetType() && watched != this) {
        auto* widget = static_cast<QWidget*>(watched);
        const Overlay* overlay = Overlay::containing(widget);
        const bool ofAToast = overlay != nullptr && overlay->options().kind == OverlayKind::toast;
        if (!ofAToast && widget->window() == parentWidget()->window() && !toastsQueued_) {
            toastsQueued_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    toastsQueued_ = false;
                    layoutToasts();
                },
                Qt::QueuedConnection);
        }
    }
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            for (QObject* child : children()) {
                auto* overlay = qobject_cast<Overlay*>(child);
                if (overlay != nullptr && overlay->options().kind != OverlayKind::toast)
                    overlay->setGeometry(rect());
            }
            layoutToasts();
        } else if (event->type() == QEvent::ChildAdded && isVisible()) {
            QMetaObject::invokeMethod(this, &QWidget::raise, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tavri
