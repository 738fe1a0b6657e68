// tavri_ui_base/draggable_fab_screen_provider: the flag that shows the side tab "Como avaliamos".
// The root owns one and hands it down; the report screen sets it, the frames follow it.
#pragma once

#include <QObject>

namespace tavri {

class DraggableFABScreenProvider final : public QObject {
    Q_OBJECT

  public:
    // How wide the tab is, beyond the mobile widths and within them: the pages it lies over
    // leave it that room.
    static constexpr int kWideTabWidth = 167;
    static constexpr int kNarrowTabWidth = 40;

    // Used on the UI thread.
    DraggableFABScreenProvider() = default;

    bool visible() const { return visible_; }
    void setVisible();
    void setHide();

  signals:
    void changed(bool visible);

  private:
    void set(bool visible);

    bool visible_ = false;
};

}  // namespace tavri
