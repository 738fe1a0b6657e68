// tavri_ui_base/draggable_fab_screen_provider: the process-wide flag that shows the side tab
// "Como avaliamos". The report screen sets it; the frames follow it.
#pragma once

#include <QObject>

namespace tavri {

class DraggableFABScreenProvider final : public QObject {
    Q_OBJECT

  public:
    // The process's one flag; used on the UI thread.
    static DraggableFABScreenProvider& instance();

    bool visible() const { return visible_; }
    void setVisible();
    void setHide();

  signals:
    void changed(bool visible);

  private:
    DraggableFABScreenProvider() = default;
    void set(bool visible);

    bool visible_ = false;
};

}  // namespace tavri
