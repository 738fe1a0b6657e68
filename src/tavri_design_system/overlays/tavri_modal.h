// tavri_design_system/overlays/tavri_modal: the dialog frame, the call that opens one, and the
// scroll area dialogs hold their content in.
#pragma once

#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/tokens/color_ref.h"

#include <QCoroTask>
#include <QScrollArea>
#include <QVariant>

#include <functional>
#include <optional>

namespace tavri {

class TavriIconButton;
class TavriText;

// A vertical scroll area, without frame or fill, that asks for its content's whole height:
// the dialog holding it grows with the content and scrolls only where its place is shorter.
class FittingScrollArea final : public QScrollArea {
  public:
    explicit FittingScrollArea(QWidget* content, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

  protected:
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The bar shows only when the content at the area's whole width is taller than the area: a
    // bar shown while the frame was still short would narrow the content, which then wraps
    // into the height that keeps the bar.
    void fitBar();
};

// The frame's width for content of `contentWidth` in a window `windowWidth` wide:
// 280 to 500, and never closer than 40 to either side of the window.
int tavriModalWidth(int contentWidth, int windowWidth);

// A card (radius 32) with a title row and the content under it, 10 apart. The row holds
// the close button (only with `onPressed`, else a space as wide), the title centred in a
// band 52 high and a space 52 wide. The close button calls `onPressed` and then closes the overlay
// the frame is in, and no other.
class TavriModal : public TavriCard {
    Q_OBJECT

  public:
    static constexpr int kPadding = 16;
    static constexpr int kWindowMarginX = 80;
    static constexpr int kWindowMarginY = 48;

    TavriModal(const QString& title, std::function<void()> onPressed, QWidget* content,
               ColorRef backgroundColor, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    TavriIconButton* closeButton() const { return close_; }
    TavriText* titleText() const { return title_; }
    QScrollArea* scrollArea() const { return scroll_; }

    // Where the frame goes in a layer (window) of `layer`: centred, as wide as
    // tavriModalWidth gives for the wider of its content and its title row, and at most
    // the layer's height minus 48 high, scrolling its content beyond that.
    QRect placeIn(QSize layer) const;

  private:
    QWidget* content_;
    TavriIconButton* close_ = nullptr;
    TavriText* title_;
    QScrollArea* scroll_;
    int rowHeight_ = 52;
};

// Opens `content` in a TavriModal over the window of `context`, closed by a tap outside
// or Escape, and completes with the overlay's result (none when dismissed). With `show`
// false it opens nothing, drops a parentless `content` and completes at once with none.
// The dialog belongs to `context`: when `context` or the window is destroyed the dialog
// goes with it and the task completes with none on a later turn of the loop, touching
// neither. A caller that `context` owns holds a QPointer to itself and stops when it is
// null after the await.
QCoro::Task<std::optional<QVariant>> showTavriModal(
    QWidget* content, QWidget* context, bool show, QString title,
    std::optional<ColorRef> backgroundColor = std::nullopt,
    std::function<void()> onPressed = nullptr);

// Closes the overlay that `inside` lies in with `result`; false when it lies in none.
bool closeOverlayOf(const QWidget* inside, std::optional<QVariant> result = std::nullopt);

// For a dialog that opens another in its place: closes the overlay `inside` lies in and
// gives what the next one is to belong to, the closed one's owner (its window when it has
// none); `inside` itself when it lies in no overlay.
QWidget* closeOverlayForNext(QWidget* inside);

}  // namespace tavri
