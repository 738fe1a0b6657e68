// tavri_design_system/controls/segmented_button: the two segmented selectors. The widgets are
// untyped (moc takes no templates); typed factories turn a list of values into segments
// and hand the chosen value back. Like the toggle, a selector reports a tap and shows the
// selection it was built with until the caller rebuilds it.
#pragma once

#include "tavri_common/enums.h"
#include "tavri_design_system/text/metrics.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QRectF>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <concepts>
#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace tavri {

class TavriText;

// Values a selector offers: anything with a segmentText overload (metrics.h has those of
// IpFamily and VideoQuality).
template <typename T>
concept ISegmentedButton = requires(const T& value) {
    { segmentText(value) } -> std::convertible_to<QString>;
};

// Where things sit, measured inside the 4-pixel padding of the track.
struct SegmentedGeometry {
    QRectF pill;
    std::vector<QRectF> segments;
};
SegmentedGeometry segmentedGeometry(double width, int count, int selectedIndex);

struct Segment {
    QString name;  // the segment's object name
    QString text;
};

class AnimatedSegmentedButton : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kTrackHeight = 29;
    static constexpr int kPadding = 4;

    AnimatedSegmentedButton(std::vector<Segment> segments, int selectedIndex,
                            std::function<void(int)> onSelected, double width,
                            QWidget* parent = nullptr);

    int selectedIndex() const { return selectedIndex_; }
    // The caller's rebuild with a new selection: the pill slides there.
    void setSelectedIndex(int index);
    const std::vector<Segment>& segments() const { return segments_; }
    // The segment widgets, in order, each named after its value.
    QList<QWidget*> segmentWidgets() const { return segmentWidgets_; }
    // The pill's rectangle in the widget now (mid-slide while it moves).
    QRectF pillRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void placeSegments();
    void styleSegments();

    std::vector<Segment> segments_;
    int selectedIndex_;
    std::function<void(int)> onSelected_;
    double width_;
    double pillX_ = 0;
    QVariantAnimation slide_;
    QList<QWidget*> segmentWidgets_;
};

template <ISegmentedButton T>
std::vector<Segment> toSegments(const std::vector<T>& values) {
    std::vector<Segment> segments;
    for (const T& value : values) {
        QString name;
        if constexpr (TavriEnum<T>)
            name = QString::fromUtf8(enumName(value).data(), enumName(value).size());
        else
            name = segmentName(value);
        segments.push_back({name, segmentText(value)});
    }
    return segments;
}

template <ISegmentedButton T>
AnimatedSegmentedButton* makeAnimatedSegmentedButton(std::vector<T> segments, int selectedIndex,
                                                     std::function<void(T)> onSelected,
                                                     double width, QWidget* parent = nullptr) {
    auto names = toSegments(segments);
    return new AnimatedSegmentedButton(
        std::move(names), selectedIndex,
        [segments, onSelected = std::move(onSelected)](int index) {
            if (onSelected && index >= 0 && index < static_cast<int>(segments.size()))
                onSelected(segments[index]);
        },
        width, parent);
}

// A label (medium 16, grey9) at the start and the selector at the end.
class TavriSegmentedButton : public QWidget {
    Q_OBJECT

  public:
    TavriSegmentedButton(std::vector<Segment> segments, int selectedIndex,
                         std::function<void(int)> onSelected, const QString& label, double width,
                         QWidget* parent = nullptr);

    AnimatedSegmentedButton* selector() const { return selector_; }
    TavriText* label() const { return label_; }

  private:
    TavriText* label_;
    AnimatedSegmentedButton* selector_;
};

// The selection is the position of `selected` in its enumeration, the first when none.
template <ISegmentedButton T>
requires TavriEnum<T> TavriSegmentedButton* makeTavriSegmentedButton(
    std::function<void(T)> onSelected, std::optional<T> selected, std::vector<T> segments,
    const QString& label, double width, QWidget* parent = nullptr) {
    auto names = toSegments(segments);
    const int index = selected ? static_cast<int>(enumIndex(*selected)) : 0;
    return new TavriSegmentedButton(
        std::move(names), index,
        [segments, onSelected = std::move(onSelected)](int at) {
            if (onSelected && at >= 0 && at < static_cast<int>(segments.size()))
                onSelected(segments[at]);
        },
        label, width, parent);
}

}  // namespace tavri
