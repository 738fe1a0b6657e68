// common_ui/widgets/band_beside: holds one widget and keeps a band at its right free, for
// something that lies over the page's right edge. The band never raises what the holder asks
// for: on a window too narrow for both, the band narrows and the widget keeps its least width.
#pragma once

#include <QPointer>
#include <QWidget>

namespace tavri {

class BandBeside final : public QWidget {
    Q_OBJECT

  public:
    explicit BandBeside(QWidget* parent = nullptr);

    QWidget* widget() const { return widget_; }
    // Takes `widget` over; the one held before is left to the caller.
    void setWidget(QWidget* widget);
    int band() const { return band_; }
    void setBand(int band);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The band that fits beside the widget's least width at `width`.
    int bandAt(int width) const;
    void place();

    QPointer<QWidget> widget_;
    int band_ = 0;
};

}  // namespace tavri
