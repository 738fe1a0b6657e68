/*
 * Builds a page that shows performance thresholds as coloured tables, with a legend of the classes
 * on top. buildMetricsPage walks the activities and their threshold entries and adds a heading and
 * a ThresholdTableView for each entry. A table keeps only its activity and quality; it looks up
 * the bounds and colours again at each paint, so it holds no copy that could go stale. Size, cell
 * positions and painting all rest on the same constants and on the order of kClasses, which have
 * to stay in step.
 */
#include "tavri_design_system/results/metrics_page.h"

#include "tavri_common/number.h"
#include "tavri_common/qt_text.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <array>

namespace tavri {
namespace {

constexpr int kRowHeight = 36;
constexpr int kMetricColumnWidth = 150;
constexpr int kCellWidth = 150;
constexpr int kGap = 6;
// This order is the order of the columns from left to right. A class that is not listed here gets
// no column.
constexpr std::array kClasses{Performance::bad, Performance::acceptable, Performance::good};

// Bounds as the tables give them: "5", "0.5", "2.5".
QString boundText(double value) {
    std::string text = number::shortestReal(value);
    // Only an exact ".0" ending is cut: "10.0" becomes "10", while "2.5" stays as it is.
    if (text.ends_with(".0"))
        text.resize(text.size() - 2);
    return toQString(text);
}

// A page that paints the page background of its set.
class MetricsPage : public QWidget, public TokenAware {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(colors(this).pageBackground()));
    }
};

// Every class, empty included, as a chip in its background with a dot of its colour.
class PerformanceLegend : public QWidget, public TokenAware {
  public:
    explicit PerformanceLegend(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        // Each chip takes 156 with its gap, the last one included, which matches the step used in
        // painting.
        return QSize(static_cast<int>(enumCount<Performance>()) * (kCellWidth + kGap), kRowHeight);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(TextStyle::regular14.font());
        for (Performance p : enumMembers<Performance>()) {
            // The enum index sets the place, so the chip with index 2 starts at x = 312.
            const QRect chip(static_cast<int>(enumIndex(p)) * (kCellWidth + kGap), 0, kCellWidth,
                             kRowHeight);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(chip), 8, 8);
            painter.fillPath(shape, getPerformanceColorBackground(p, this));
            painter.setPen(Qt::NoPen);
            painter.setBrush(getPerformanceColor(p, this));
            painter.drawEllipse(QRectF(chip.left() + 10, chip.center().y() - 5, 10, 10));
            // The pen was switched off for the dot, so it has to be set again before the text, in
            // each round. The text starts at 28, leaving 8 free after the dot, which ends at 20.
            painter.setPen(QColor::fromRgba(colors(this).commonText()));
            painter.drawText(chip.adjusted(28, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             toQString(label(p)));
        }
    }
};

}  // namespace

ThresholdTableView::ThresholdTableView(ActivitiesPerformance activity,
                                       std::optional<VideoQuality> quality, QWidget* parent)
    : QWidget(parent), activity_(activity), quality_(quality) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ThresholdTableView::sizeHint() const {
    const int columns = static_cast<int>(kClasses.size());
    const int rows = static_cast<int>(enumCount<Metrics>()) + 1;
    // Three classes give a width of 150 + 3 * 156 = 618. The extra row is the header, and each row
    // and class column counts its gap.
    return QSize(kMetricColumnWidth + columns * (kCellWidth + kGap), rows * (kRowHeight + kGap));
}

QRect ThresholdTableView::cellRect(Metrics metric, Performance performance) const {
    int column = -1;
    for (std::size_t i = 0; i < kClasses.size(); ++i) {
        if (kClasses[i] == performance)
            column = static_cast<int>(i);
    }
    // A class without a column yields a null rectangle.
    if (column < 0)
        return {};
    // Row 0 belongs to the header, so metrics start one row down. The acceptable class (column 1)
    // of the metric with index 0 lies at x = 150 + 156 = 306, y = 42.
    const int row = static_cast<int>(enumIndex(metric)) + 1;
    return QRect(kMetricColumnWidth + column * (kCellWidth + kGap), row * (kRowHeight + kGap),
                 kCellWidth, kRowHeight);
}

QString ThresholdTableView::cellText(Metrics metric, Performance performance) const {
    const auto threshold = thresholdFor(activity_, quality_, metric);
    // No threshold for this metric under the table's activity and quality means an empty text; the
    // cell itself is still painted.
    if (!threshold)
        return {};
    const QString unit = toQString(defaultUnit(metric));
    const QString lower = boundText(threshold->lower);
    const QString upper = boundText(threshold->upper);
    // The acceptable band is [lower, upper) in both directions.
    const bool below = threshold->higherIsBetter ? performance == Performance::bad
                                                 : performance == Performance::good;
    if (performance == Performance::acceptable)
        return lower + QStringLiteral(" – ") + upper + " " + unit;
    if (below)
        return QStringLiteral("< ") + lower + " " + unit;
    return QStringLiteral("≥ ") + upper + " " + unit;
}

void ThresholdTableView::paintEvent(QPaintEvent*) {
    const auto& tokens = colors(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor text = QColor::fromRgba(tokens.commonText());

    // Sets font and pen on each call, so callers need not restore the painter between texts. The
    // 10 pixels taken off each side are the common text inset.
    auto drawText = [&](const QRect& box, const QString& value, const TextStyle& style,
                        Qt::Alignment alignment) {
        painter.setFont(style.font());
        painter.setPen(text);
        painter.drawText(box.adjusted(10, 0, -10, 0), alignment | Qt::AlignVCenter, value);
    };

    for (std::size_t i = 0; i < kClasses.size(); ++i) {
        const QRect header(kMetricColumnWidth + static_cast<int>(i) * (kCellWidth + kGap), 0,
                           kCellWidth, kRowHeight);
        drawText(header, toQString(label(kClasses[i])), TextStyle::bold14, Qt::AlignHCenter);
    }
    for (Metrics metric : enumMembers<Metrics>()) {
        const int row = static_cast<int>(enumIndex(metric)) + 1;
        drawText(QRect(0, row * (kRowHeight + kGap), kMetricColumnWidth, kRowHeight),
                 toQString(title(metric)), TextStyle::medium14, Qt::AlignLeft);
        for (Performance performance : kClasses) {
            const QRect cell = cellRect(metric, performance);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(cell), 8, 8);
            painter.fillPath(shape, getPerformanceColorBackground(performance, this));
            // The class colour as a bar down the cell's leading edge.
            painter.fillRect(QRect(cell.left() + 4, cell.top() + 8, 4, cell.height() - 16),
                             getPerformanceColor(performance, this));
            // The shift of 6 adds to the helper's inset of 10, so the text starts 16 from the
            // cell's left edge, clear of the bar that ends at 8.
            drawText(cell.adjusted(6, 0, 0, 0), cellText(metric, performance), TextStyle::regular14,
                     Qt::AlignLeft);
        }
    }
}

// With a null parent the caller owns the page. The legend, headings and tables are its children
// and go with it.
QWidget* buildMetricsPage(QWidget* parent) {
    auto* page = new MetricsPage(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    layout->addWidget(new PerformanceLegend(page));
    layout->addSpacing(12);
    for (ActivitiesPerformance activity : activitiesInDisplayOrder()) {
        // One activity can give several tables. The entry's quality goes into both the heading and
        // the table, so the table later looks up the thresholds that the heading names; an entry
        // without a quality is headed by the activity alone.
        for (const auto& entry : thresholds(activity)) {
            QString heading = toQString(label(activity));
            if (entry.videoQuality)
                heading += QStringLiteral(" · ") + segmentText(*entry.videoQuality);
            layout->addWidget(new TavriText(heading, TextStyle::bold16, page));
            layout->addWidget(new ThresholdTableView(activity, entry.videoQuality, page));
            layout->addSpacing(12);
        }
    }
    // Takes up spare height at the bottom, so the tables stay packed at the top instead of
    // spreading out.
    layout->addStretch(1);
    return page;
}

}  // namespace tavri
