/*
 * Joins spans of different weight and colour into one wrapped text, paints it and runs the action
 * of the span that is tapped. Measuring, hit testing and painting all go through layOut(), so they
 * agree on the line breaks at a given width. measures_ keeps the size hint, a few heights and the
 * painted layout between calls. The mouse finds its span by position, while the keyboard acts on
 * the first span with an action.
 */
#include "common_ui/widgets/spanned_text.h"

#include <cmath>
#include <memory>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/tokens/text_style.h"

namespace tavri {
namespace {

constexpr double kLineHeight = 1.5;
// Line width used when the text is measured without wrapping.
constexpr double kUnbounded = 1.0e6;

// The spans laid out at `width` (unbounded when negative) in line boxes of 1.5 times the size.
std::unique_ptr<QTextLayout> layOut(const std::vector<TextSpan>& spans, int pixelSize, double width,
                                    double* height, const QWidget* colourSource = nullptr) {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    for (const TextSpan& span : spans) {
        QTextCharFormat format;
        format.setFont(TextStyle{pixelSize, span.weight, kLineHeight, std::nullopt}.font());
        // A span without a foreground is drawn in the painter's pen, which paintEvent() sets to
        // colour_. Callers that only measure pass no source, as colours do not change sizes.
        if (span.colour && colourSource != nullptr)
            format.setForeground(QColor::fromRgba(colors(colourSource).value(*span.colour)));
        // The start is the length joined so far, so this must come before the text is appended:
        // "ab" and "cde" give start 0, length 2 and start 2, length 3.
        formats.append({static_cast<int>(text.size()), static_cast<int>(span.text.size()), format});
        text += span.text;
    }
    // QTextLayout breaks lines at a line separator, not at a newline. One character replaces one,
    // so the format ranges and the offsets in spanAt() still fit.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto layout = std::make_unique<QTextLayout>(
        text, TextStyle{pixelSize, 400, kLineHeight, std::nullopt}.font());
    layout->setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    const double lineBox = pixelSize * kLineHeight;
    double y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width >= 0 ? width : kUnbounded);
        line.setPosition(QPointF(0, y + (lineBox - line.height()) / 2));
        y += lineBox;
    }
    layout->endLayout();
    *height = y;
    return layout;
}

}  // namespace

SpannedText::SpannedText(std::vector<TextSpan> spans, int pixelSize, ColorToken colour,
                         QWidget* parent)
    : QWidget(parent), spans_(std::move(spans)), pixelSize_(pixelSize), colour_(colour) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag layouts would not ask heightForWidth(), and wrapped lines would get no
    // room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (const TextSpan* link = firstLink()) {
        setFocusPolicy(Qt::StrongFocus);
        // The hand cursor needs move events while no button is pressed.
        setMouseTracking(true);
        setAccessibleName(link->text.trimmed());
    }
}

SpannedText::~SpannedText() = default;

SpannedText::Measures& SpannedText::measures() const {
    // Compared at each access, so a new text scale empties the whole cache without anyone having
    // to announce it.
    if (measures_.scale != TextStyle::textScale()) {
        measures_ = Measures{};
        measures_.scale = TextStyle::textScale();
    }
    return measures_;
}

void SpannedText::tokensChanged() {
    // The painted layout holds resolved colours; the sizes do not depend on them and stay.
    measures_.painted.reset();
    update();
}

const TextSpan* SpannedText::firstLink() const {
    for (const TextSpan& span : spans_) {
        if (span.onTap)
            return &span;
    }
    return nullptr;
}

const TextSpan* SpannedText::spanAt(QPointF point) const {
    double height = 0;
    const auto layout = layOut(spans_, pixelSize_, width(), &height);
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        // Uses the text's natural width, so the empty space after a short line does not count as
        // part of a link.
        const QRectF box(line.x(), line.y(), line.naturalTextWidth(), line.height());
        if (!box.contains(point))
            continue;
        const int at = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        int start = 0;
        for (const TextSpan& span : spans_) {
            // `at` counts in the joined text: with spans of 5 and 4 characters, position 6 falls
            // in the second, as 5 <= 6 < 9.
            if (at >= start && at < start + span.text.size())
                return &span;
            start += static_cast<int>(span.text.size());
        }
    }
    return nullptr;
}

void SpannedText::mousePressEvent(QMouseEvent* event) {
    const TextSpan* span = spanAt(event->position());
    if (span != nullptr && span->onTap) {
        // Taken, so that the release comes back here.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SpannedText::mouseMoveEvent(QMouseEvent* event) {
    const TextSpan* span = spanAt(event->position());
    if (span != nullptr && span->onTap)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}

void SpannedText::mouseReleaseEvent(QMouseEvent* event) {
    const TextSpan* span = event->button() == Qt::LeftButton ? spanAt(event->position()) : nullptr;
    if (span != nullptr && span->onTap) {
        // A copy: the action may rebuild what holds this text.
        auto onTap = span->onTap;
        onTap();
        // Leaves without touching a member, since this widget may be gone after the action.
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SpannedText::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const TextSpan* link = firstLink();
    if (link != nullptr &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        // Copied for the same reason as in mouseReleaseEvent().
        auto onTap = link->onTap;
        onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString SpannedText::text() const {
    QString joined;
    for (const TextSpan& span : spans_)
        joined += span.text;
    return joined;
}

QSize SpannedText::sizeHint() const {
    Measures& known = measures();
    if (!known.sizeHint) {
        double height = 0;
        const auto layout = layOut(spans_, pixelSize_, -1, &height);
        double widest = 0;
        for (int i = 0; i < layout->lineCount(); ++i)
            widest = std::max(widest, layout->lineAt(i).naturalTextWidth());
        // Rounded up, because a width short by part of a pixel would wrap the last word.
        known.sizeHint =
            QSize(static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(height)));
    }
    return *known.sizeHint;
}

QSize SpannedText::minimumSizeHint() const {
    // Its height follows the width (heightForWidth); the least is one line.
    return QSize(0, static_cast<int>(std::ceil(pixelSize_ * kLineHeight)));
}

int SpannedText::heightForWidth(int width) const {
    // A layout pass tries two or three widths for each text.
    constexpr std::size_t kWidthsKept = 4;
    Measures& known = measures();
    for (const auto& [knownWidth, height] : known.heights) {
        if (knownWidth == width)
            return height;
    }
    double laidOut = 0;
    layOut(spans_, pixelSize_, width, &laidOut);
    const int height = static_cast<int>(std::ceil(laidOut));
    // Drops the entry added first: after 300, 280, 260 and 240, a new width of 200 pushes out 300.
    if (known.heights.size() == kWidthsKept)
        known.heights.erase(known.heights.begin());
    known.heights.emplace_back(width, height);
    return height;
}

void SpannedText::paintEvent(QPaintEvent*) {
    Measures& known = measures();
    // Laid out again only for a new width or after measures() or tokensChanged() has dropped the
    // layout; other repaints reuse it.
    if (!known.painted || known.paintedWidth != width()) {
        double height = 0;
        known.painted = layOut(spans_, pixelSize_, width(), &height, this);
        known.paintedWidth = width();
    }
    const QTextLayout* layout = known.painted.get();
    QPainter painter(this);
    painter.setPen(QColor::fromRgba(colors(this).value(colour_)));
    layout->draw(&painter, QPointF(0, 0));
    if (firstLink() != nullptr)
        paintFocusRing(painter, this, 6);
}

}  // namespace tavri
