// common_ui/widgets/card_item: a titled text (the FAQ's answers, the suggested procedures) and the
// numbered expandable panel both lists show it in.
#pragma once

#include <QString>
#include <QWidget>

#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/tavri_colors.h"

namespace tavri {

class ExpandablePanelList;

struct CardItem {
    QString title;
    QString text;
};

// A round 24 × 24 badge in commonIcon with the number in 14/500 on the page background.
class NumberBadge final : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kSize = 24;

    explicit NumberBadge(int number, QWidget* parent = nullptr);
    int number() const { return number_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int number_;
};

// The item as a panel: the badge, its title in 16/500 and, opened, its text in 14/400 on a
// card of `bodyColour`.
ExpandablePanelList* numberedPanel(int number, const CardItem& item, bool startsOpen,
                                   ColorRef panelColour, ColorRef bodyColour);

}  // namespace tavri
