// common_ui/report/melhorias_screen: the report's "Melhorias" tab: the same four suggested
// procedures for every measurement.
#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "common_ui/widgets/card_item.h"
#include "tavri_design_system/tokens/color_ref.h"

namespace tavri {

class ExpandablePanelList;

class MelhoriasScreen final : public QWidget {
    Q_OBJECT

  public:
    explicit MelhoriasScreen(std::optional<ColorRef> cardColour, QWidget* parent = nullptr);
    static const std::vector<CardItem>& procedures();
    const QList<ExpandablePanelList*>& panels() const { return panels_; }

  private:
    QList<ExpandablePanelList*> panels_;
};

}  // namespace tavri
