/*
 * Draws a track with a sliding pill and lays one transparent-looking button per segment over it.
 * One geometry function places both the pill and the buttons, from the stored width rather than
 * the widget's current one. A click only reports its index; the selection moves when the caller
 * sets a new one, which restyles the texts at once and slides the pill from wherever it is. The
 * labelled variant puts a text in front of such a selector in a row.
 */
#include "tavri_design_system/controls/segmented_button.h"

#include "tavri_design_system/controls/enter_key.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/motion.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace tavri {

namespace {

// This is what the track leaves inside its padding: 29 - 2 * 4 = 21.
constexpr double kPillHeight = 21;
constexpr double kRadius = 28;
constexpr double kSpacing = 4;

// One tappable segment: its text, in the selected or the plain style.
class SegmentCell final : public QAbstractButton, public TokenAware {
  public:
    SegmentCell(const Segment& segment, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(segment.name);
        setText(segment.text);
        setAccessibleName(segment.text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    // The dynamic property makes the state readable by name from outside. Setting it does not
    // repaint the cell, hence the explicit update.
    void setSelected(bool selected) {
        selected_ = selected;
        setProperty("selected", selected);
        update();
    }

  protected:
    // Keys that the helper does not take go on to the base class, which handles Space.
    void keyPressEvent(QKeyEvent* event) override {
        if (!clickOnEnterKey(*this, event))
            QAbstractButton::keyPressEvent(event);
    }
    // Only the text and the focus ring are painted here. The pill belongs to the parent, which Qt
    // paints before its children, so the text appears on top of it.
    void paintEvent(QPaintEvent*) override {
        const TextStyle style = selected_ ? TextStyle::medium16 : TextStyle::regular16;
        StyledTextLayout layout(text(), style, {Qt::AlignHCenter, false, 1, true});
        const QSizeF size = layout.layout(width());
        QPainter painter(this);
        painter.setPen(
            QColor::fromRgba(selected_ ? colors(this).pageBackground() : colors(this).grey9()));
        layout.draw(painter, QPointF(0, (height() - size.height()) / 2));
        paintFocusRing(painter, this, height() / 2.0);
    }

  private:
    bool selected_ = false;
};

}  // namespace

// For a width of 200 and two segments the share is 100: the pill is 92 wide at 0 or 100, and the
// segments are 94 wide at 0 and 98. The index is used as given, so the caller must keep it within
// the count. A count of zero or less returns empty rectangles and avoids the division.
SegmentedGeometry segmentedGeometry(double width, int count, int selectedIndex) {
    SegmentedGeometry geometry;
    if (count <= 0)
        return geometry;
    const double share = width / count;
    geometry.pill = QRectF(selectedIndex * share, 0, share - 8, kPillHeight);
    const double segmentWidth = share - 6;
    for (int i = 0; i < count; ++i)
        geometry.segments.emplace_back(i * (segmentWidth + kSpacing), 0, segmentWidth, kPillHeight);
    return geometry;
}

AnimatedSegmentedButton::AnimatedSegmentedButton(std::vector<Segment> segments, int selectedIndex,
                                                 std::function<void(int)> onSelected, double width,
                                                 QWidget* parent)
    : QWidget(parent),
      segments_(std::move(segments)),
      selectedIndex_(selectedIndex),
      onSelected_(std::move(onSelected)),
      width_(width) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The pill is put straight at its first position, so it does not slide in when the widget
    // appears.
    pillX_ = segmentedGeometry(width_, static_cast<int>(segments_.size()), selectedIndex_).pill.x();
    slide_.setEasingCurve(Motion::easeInOut());
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pillX_ = value.toDouble();
        update();
    });
    for (int i = 0; i < static_cast<int>(segments_.size()); ++i) {
        auto* cell = new SegmentCell(segments_[i], this);
        // Each cell captures its own index by value. The selection is left unchanged here.
        connect(cell, &QAbstractButton::clicked, this, [this, i] {
            if (onSelected_)
                onSelected_(i);
        });
        segmentWidgets_.append(cell);
    }
    styleSegments();
    placeSegments();
}

void AnimatedSegmentedButton::setSelectedIndex(int index) {
    if (index == selectedIndex_)
        return;
    selectedIndex_ = index;
    const double target =
        segmentedGeometry(width_, static_cast<int>(segments_.size()), selectedIndex_).pill.x();
    // The running slide is stopped before its values are replaced. The new one starts from
    // `pillX_`, which holds the last animated position, so a change in mid-slide continues without
    // a jump.
    slide_.stop();
    const int duration = Motion::duration(200);
    // Without a positive duration the pill goes to its target directly and no animation is
    // started.
    if (duration <= 0) {
        pillX_ = target;
    } else {
        slide_.setDuration(duration);
        slide_.setStartValue(pillX_);
        slide_.setEndValue(target);
        slide_.start();
    }
    styleSegments();
    update();
}

// The position comes from the animation, but the size comes from the geometry. `pillX_` is
// measured inside the padding, which is added here: a value of 100 gives 104 in the widget.
QRectF AnimatedSegmentedButton::pillRect() const {
    const auto geometry =
        segmentedGeometry(width_, static_cast<int>(segments_.size()), selectedIndex_);
    return QRectF(kPadding + pillX_, kPadding, geometry.pill.width(), geometry.pill.height());
}

QSize AnimatedSegmentedButton::sizeHint() const {
    // The track is the given width: the pill and the segments keep its 4 pixels of inner
    // space at each end within it.
    return QSize(static_cast<int>(std::ceil(width_)), kTrackHeight);
}

void AnimatedSegmentedButton::styleSegments() {
    // The cast holds because the constructor appends nothing but SegmentCell objects to this list.
    // An index outside the list leaves every cell plain.
    for (int i = 0; i < segmentWidgets_.size(); ++i)
        static_cast<SegmentCell*>(segmentWidgets_[i])->setSelected(i == selectedIndex_);
}

void AnimatedSegmentedButton::placeSegments() {
    const auto geometry =
        segmentedGeometry(width_, static_cast<int>(segments_.size()), selectedIndex_);
    // There is one cell for each entry of `segments_`, which does not change after construction,
    // so the index is valid in both lists.
    for (int i = 0; i < segmentWidgets_.size(); ++i) {
        const QRectF at = geometry.segments[i].translated(kPadding, kPadding);
        segmentWidgets_[i]->setGeometry(at.toRect());
    }
}

void AnimatedSegmentedButton::resizeEvent(QResizeEvent*) {
    placeSegments();
}

void AnimatedSegmentedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(colors(this).grey3()));
    // The track follows the widget's actual width, while the pill keeps to the stored one.
    painter.drawRoundedRect(QRectF(0, 0, width(), kTrackHeight), kRadius / 2, kRadius / 2);
    if (segments_.empty())
        return;
    painter.setBrush(QColor::fromRgba(colors(this).tabSelected()));
    const QRectF pill = pillRect();
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
}

TavriSegmentedButton::TavriSegmentedButton(std::vector<Segment> segments, int selectedIndex,
                                           std::function<void(int)> onSelected,
                                           const QString& label, double width, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new TavriText(label, TextStyle::medium16);
    label_->setColorToken(ColorToken::grey9);
    label_->setWrap(false);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    selector_ = new AnimatedSegmentedButton(std::move(segments), selectedIndex,
                                            std::move(onSelected), width);
    row->addWidget(label_);
    // The stretch takes the spare width, which keeps the label at the start and the selector at
    // the end.
    row->addStretch(1);
    row->addWidget(selector_);
}

}  // namespace tavri
