// tavri_design_system/controls/expandable_panel_list: a card with a tile that opens and closes the
// content under it. Its open state is the one state it keeps.
#pragma once

#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QMargins>
#include <QVariantAnimation>

#include <optional>

namespace tavri {

class TavriIconButton;
class TavriText;

struct ExpandablePanelListOptions {
    QWidget* leading = nullptr;
    QString title;
    std::optional<QString> subtitle;
    bool startsOpen = false;
    QWidget* content = nullptr;
    ColorRef color = ColorToken::cardSurface;
    TextStyle titleStyle = TextStyle::medium16;
    QMargins contentPadding{16, 0, 16, 0};
    int minTileHeight = 56;
    int minVerticalPadding = 4;
};

class ExpandablePanelList : public TavriCard {
    Q_OBJECT

  public:
    static constexpr int kLeadingBox = 44;
    explicit ExpandablePanelList(ExpandablePanelListOptions options, QWidget* parent = nullptr);

    bool isOpen() const { return isOpen_; }
    // What a tap on the tile or the arrow does.
    void toggle();
    QWidget* tile() const { return tile_; }
    TavriIconButton* arrow() const { return arrow_; }
    QWidget* content() const { return content_; }
    // Whether the content takes space now (false once a closing transition ended).
    bool contentShown() const;

  private:
    void applyState(bool animate);

    bool isOpen_;
    QWidget* tile_;
    TavriIconButton* arrow_;
    QWidget* content_;
    QWidget* clip_ = nullptr;
    QVariantAnimation size_;
};

}  // namespace tavri
