// The gallery pages of the design system's foundation: the colour tokens, the text
// styles, the icon catalogue and the dials.
#include "gallery_registry.h"

#include "tavri_design_system/dials/gauge_latencia.h"
#include "tavri_design_system/dials/gauge_speed.h"
#include "tavri_design_system/dials/velocimetro.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/results/metrics_page.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace tavri::gallery {

namespace {

// Eight hex digits, zero-padded, in QRgb order with alpha first. X is not a hex digit, so the last
// replace can only touch the prefix that toUpper raised: 0xff1a2b3c becomes 0XFF1A2B3C, then
// 0xFF1A2B3C.
QString hexOf(QRgb rgb) {
    return QStringLiteral("0x%1")
        .arg(rgb, 8, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

// The size is passed along because a string_view need not end in a null.
QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// Cells of one width in as many columns as `width` holds.
QWidget* grid(const std::vector<QWidget*>& cells, int width, int cellWidth, int spacing = 12) {
    auto* page = new QWidget;
    auto* layout = new QGridLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // n cells take n * cellWidth + (n - 1) * spacing, so one more spacing on the page width makes
    // the division exact. Cells of 220 on a page of 652 give 664 / 232 = 2 columns; a third would
    // need 684. The floor of 1 keeps the divisions below from dividing by zero on a page narrower
    // than a cell.
    const int columns = std::max(1, (width + spacing) / (cellWidth + spacing));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Fills row by row: with 2 columns, cell 5 lands in row 2, column 1. The layout also makes
        // the page the parent, and so the owner, of each cell.
        layout->addWidget(cells[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns,
                          Qt::AlignLeft | Qt::AlignTop);
    }
    // This column is one past the last used. It stays empty and takes the spare width, so the
    // cells keep together at the left.
    layout->setColumnStretch(columns, 1);
    return page;
}

// One token: its colour in the current set, its name and value.
class TokenSwatch : public QWidget, public TokenAware {
  public:
    explicit TokenSwatch(ColorToken token) : token_(token) { setFixedSize(220, 52); }

  protected:
    void paintEvent(QPaintEvent*) override {
        // The colours are looked up at each paint, not in the constructor, where the swatch has no
        // parent yet to take a colour set from.
        const auto& set = colors(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(set.grey12()), 1));
        painter.setBrush(QColor::fromRgba(set.value(token_)));
        // The half-pixel offsets put the 1-pixel outline on whole pixels: it covers 0 to 40 across
        // and 6 to 46 down, which leaves 6 above and below in the 52 of height.
        painter.drawRoundedRect(QRectF(0.5, 6.5, 39, 39), 8, 8);
        painter.setPen(QColor::fromRgba(set.commonText()));
        StyledTextLayout name(text(enumName(token_)), TextStyle::medium14, {});
        // What is left of the swatch's 220 to the right of the text's start at 50.
        name.layout(170);
        name.draw(painter, QPointF(50, 4));
        painter.setPen(QColor::fromRgba(set.grey10()));
        StyledTextLayout value(hexOf(set.value(token_)), TextStyle::regular12, {});
        value.layout(170);
        value.draw(painter, QPointF(50, 28));
    }

  private:
    ColorToken token_;
};

QWidget* tokensPage(int width) {
    std::vector<QWidget*> cells;
    for (ColorToken token : enumMembers<ColorToken>())
        cells.push_back(new TokenSwatch(token));
    // The width must match the fixed width TokenSwatch gives itself, or the column count no longer
    // fits the cells.
    return grid(cells, width, 220);
}

QWidget* typePage(int width) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QString sample = QStringLiteral("Medição — Aceitável, Jitter 12 ∙ 88 ms… áàâãéêíóõúç ÉÚ");
    const struct {
        const char* name;
        const TextStyle* style;
    } styles[] = {
        {"normal 12", &TextStyle::regular12}, {"normal 14", &TextStyle::regular14},
        {"normal 16", &TextStyle::regular16}, {"médio 14", &TextStyle::medium14},
        {"médio 16", &TextStyle::medium16},   {"médio 18", &TextStyle::medium18},
        {"médio 20", &TextStyle::medium20},   {"médio 24", &TextStyle::medium24},
        {"negrito 14", &TextStyle::bold14},   {"negrito 16", &TextStyle::bold16},
        {"negrito 18", &TextStyle::bold18},   {"normal 32", &TextStyle::regular32},
    };
    for (const auto& entry : styles) {
        auto* caption = new TavriText(QString::fromUtf8(entry.name), TextStyle::regular12);
        caption->setColorToken(ColorToken::grey12);
        layout->addWidget(caption);
        auto* line = new TavriText(sample, *entry.style);
        // Wrapping lets the larger styles show the whole sample in a narrow frame.
        line->setWrap(true);
        layout->addWidget(line);
    }
    const QString paragraph = QStringLiteral(
        "Ative o modo Expert para resultados técnicos mais detalhados no aplicativo, como por "
        "exemplo as métricas em IPv4 e IPv6. Desative o modo Expert para uma experiência mais "
        "simples, com foco em explicações e conclusões úteis para o consumidor comum.");
    auto* limitCaption =
        new TavriText(QStringLiteral("duas linhas, reticências"), TextStyle::regular12);
    limitCaption->setColorToken(ColorToken::grey12);
    layout->addWidget(limitCaption);
    auto* limited = new TavriText(paragraph, TextStyle::regular14);
    limited->setWrap(true);
    limited->setMaxLines(2);
    limited->setColorToken(ColorToken::grey9);
    // On a wide page the paragraph could fit in two lines and show no ellipsis, so the label is
    // held to 420, or to the page where that is narrower.
    limited->setMaximumWidth(std::min(width, 420));
    layout->addWidget(limited);
    auto* centredCaption =
        new TavriText(QStringLiteral("centralizado, com quebra de linha"), TextStyle::regular12);
    centredCaption->setColorToken(ColorToken::grey12);
    layout->addWidget(centredCaption);
    auto* centred = new TavriText(paragraph, TextStyle::medium16);
    centred->setWrap(true);
    centred->setAlignment(Qt::AlignHCenter);
    layout->addWidget(centred);
    return page;
}

// One icon with its code point and meaning.
class IconCell : public QWidget, public TokenAware {
  public:
    explicit IconCell(const TavriIcon& icon) : icon_(icon) { setFixedSize(156, 112); }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& set = colors(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(set.cardSurface()));
        painter.drawRoundedRect(rect(), 16, 16);
        TavriIcons::paint(painter, icon_.codePoint, QRectF(12, 12, 32, 32),
                          QColor::fromRgba(set.commonIcon()));
        painter.setPen(QColor::fromRgba(set.commonText()));
        // The cast makes arg format a number in base 16; toUpper then raises its digits, so 0xe8b6
        // reads U+E8B6.
        StyledTextLayout code(QStringLiteral("U+%1").arg(uint(icon_.codePoint), 4, 16).toUpper(),
                              TextStyle::medium14, {});
        code.layout(90);
        code.draw(painter, QPointF(56, 17));
        painter.setPen(QColor::fromRgba(set.grey9()));
        StyledTextLayout meaning(text(icon_.meaning), TextStyle::regular12,
                                 {Qt::AlignLeft, true, 3, true});
        // Leaves 12 on each side: 132 of the cell's 156.
        meaning.layout(width() - 24);
        meaning.draw(painter, QPointF(12, 52));
    }

  private:
    // A reference, not a copy: the icon must outlive the cell, so never pass a temporary.
    const TavriIcon& icon_;
};

QWidget* iconsPage(int width) {
    std::vector<QWidget*> cells;
    // The loop must bind by reference. With a copy, each cell would keep a reference to a loop
    // variable that is gone before the first paint.
    for (const auto& icon : TavriIcons::catalogue)
        cells.push_back(new IconCell(icon));
    return grid(cells, width, 156);
}

// A widget above its caption.
QWidget* captioned(QWidget* widget, const QString& caption) {
    auto* cell = new QWidget;
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The alignment keeps the widget at its own preferred width instead of stretching it across
    // the cell.
    layout->addWidget(widget, 0, Qt::AlignLeft);
    auto* label = new TavriText(caption, TextStyle::medium14);
    label->setColorToken(ColorToken::grey9);
    layout->addWidget(label);
    // At least 180, so a small dial still leaves its caption room. Fixing the width also resizes
    // the cell at once, which lets dialsPage read width() before any layout has run.
    cell->setFixedWidth(std::max(widget->sizeHint().width(), 180));
    return cell;
}

QWidget* dialsPage(int width) {
    std::vector<QWidget*> cells;
    for (double mbps : {0.0, 45.0, 500.0, 2000.0})
        cells.push_back(captioned(new GaugeSpeedPainter(mbps),
                                  QStringLiteral("GaugeSpeedPainter, %1 Mbps").arg(mbps)));
    cells.push_back(captioned(new GaugeLatenciaWidget, QStringLiteral("GaugeLatenciaWidget")));
    cells.push_back(captioned(new Velocimetro(MetricValue{"412", "Mbps"}),
                              QStringLiteral("Velocimetro, 412 Mbps")));
    cells.push_back(captioned(new Velocimetro(MetricValue{"", "ms"}),
                              QStringLiteral("Velocimetro, sem valor")));
    // The dials differ in width but grid takes a single cell width, so the widest decides. With
    // cells of 180 and 300 on a page of 652, the columns are 676 / 324 = 2.
    int widest = 0;
    for (QWidget* cell : cells)
        widest = std::max(widest, cell->width());
    return grid(cells, width, widest, 24);
}

}  // namespace

// Only the builders are stored here; no widget exists until a frame calls one with its inner
// width. The names are keys: adding a page under a name already taken replaces the earlier page in
// its place.
void registerFoundationPages(GalleryRegistry& registry) {
    registry.add({QStringLiteral("tokens"), QStringLiteral("Tokens de cor"), tokensPage});
    registry.add({QStringLiteral("type"), QStringLiteral("Estilos de texto"), typePage});
    registry.add({QStringLiteral("icons"), QStringLiteral("Ícones"), iconsPage});
    registry.add({QStringLiteral("dials"), QStringLiteral("Mostradores"), dialsPage});
    // The lambda drops the width, because this page is built without one.
    registry.add({QStringLiteral("metrics"), QStringLiteral("Limites de desempenho"),
                  [](int) { return buildMetricsPage(); }});
}

}  // namespace tavri::gallery
