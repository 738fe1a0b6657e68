// common_ui/widgets/auxiliary_panel_layout: a main item beside side panels on wide windows, above
// them on narrow ones; the home, report and history screens share it.
#pragma once

#include <QWidget>

#include <vector>

class QBoxLayout;

namespace tavri {

struct AuxiliaryPanelItem {
    QWidget* widget = nullptr;
    int flex = 1;
};

// A row from the TABLET_1024 breakpoint's start (1024 wide windows) on, items at the top
// and shared out by flex; a column below it, items centred across. 24 between items. An
// item with an expanding size policy across the line fills it instead (a page column that
// takes the window's height).
class AuxiliaryPanelLayout : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kSpacing = 24;
    static constexpr int kRowFromWidth = 1024;

    explicit AuxiliaryPanelLayout(std::vector<AuxiliaryPanelItem> items, QWidget* parent = nullptr);

    // Whether a window `windowWidth` wide lays the items in a row.
    static bool isRowWidth(int windowWidth) { return windowWidth >= kRowFromWidth; }
    bool isRow() const { return row_; }
    const std::vector<AuxiliaryPanelItem>& items() const { return items_; }

  private:
    void arrange(int windowWidth);

    std::vector<AuxiliaryPanelItem> items_;
    QBoxLayout* layout_;
    bool row_ = true;
};

}  // namespace tavri
