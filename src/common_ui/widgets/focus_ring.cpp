/*
 * Lays a child widget over a card and draws the focus outline on it. The child filters the card's
 * events: a resize makes it follow the card, a new child makes it rise to the top again, and a
 * focus change repaints it. Whether to draw is asked of the card at each paint, so no focus state
 * is kept here.
 */
#include "common_ui/widgets/focus_ring.h"

#include <QEvent>
#include <QPainter>

namespace tavri {
namespace {

class FocusRing final : public QWidget {
  public:
    explicit FocusRing(TavriCard* card) : QWidget(card), card_(card) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        card->installEventFilter(this);
        setGeometry(card->rect());
        raise();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == card_) {
            switch (event->type()) {
                case QEvent::Resize:
                    setGeometry(card_->rect());
                    raise();
                    break;
                case QEvent::FocusIn:
                case QEvent::FocusOut:
                    update();
                    break;
                case QEvent::ChildAdded:
                    raise();
                    break;
                default:
                    break;
            }
        }
        // The ring only watches; the card still handles the event itself.
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        if (!card_->hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(colors(card_).commonText()), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The stroke reaches 0.75 to each side of its path, so an inset of 1 keeps it from being
        // cut at the edge.
        painter.drawPath(roundedPath(QRectF(rect()).adjusted(1, 1, -1, -1), card_->radii()));
    }

  private:
    TavriCard* card_;
};

}  // namespace

void installFocusRing(TavriCard* card) {
    // The card is the ring's parent and deletes it.
    new FocusRing(card);
}

}  // namespace tavri
