// tavri_ui/chrome/tavri_scaffold: a page body padded by 16 on every side, in a vertical scroll view
// when it does not scroll by itself.
#pragma once

#include <QPointer>
#include <QWidget>

class QScrollArea;

namespace tavri {

class TavriScaffold final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kPadding = 16;

    TavriScaffold(QWidget* body, bool scroll, QWidget* parent = nullptr);

    QWidget* body() const { return body_; }
    bool scrolls() const { return scrollArea_ != nullptr; }
    // The scroll view; null without the scroll flag.
    QScrollArea* scrollArea() const { return scrollArea_; }

  private:
    QPointer<QWidget> body_;
    QScrollArea* scrollArea_ = nullptr;
};

// A vertical scroll view whose content is as wide as the view; `content` lies in a holder,
// so that it can be taken out again by giving it another parent.
QScrollArea* makeVerticalScrollArea(QWidget* content, QWidget* parent = nullptr);

}  // namespace tavri
