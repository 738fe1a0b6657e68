// The gallery's "cells" and "results" pages: the general cells and the verdict cells, the
// threshold bar of every metric in every class, and the summary card in both variants.
#include "gallery_registry.h"
#include "page_parts.h"

#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/overlays/tavri_tooltip.h"
#include "tavri_design_system/results/result_widgets.h"
#include "tavri_design_system/text/tavri_text.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tavri::gallery {

namespace {

// Fills a grid row by row with as many columns as fit. The 12 is added to both sides of the
// division because n cells have n - 1 gaps: 700 with cells of 320 gives 712 / 332, so 2 columns,
// and 1100 gives 3. A width too small for one cell would give 0, which is raised to 1. The 12 must
// stay equal to the spacing set on the grid.
QWidget* gridOf(const std::vector<QWidget*>& cells, int width, int cellWidth) {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    const int columns = std::max(1, (width + 12) / (cellWidth + 12));
    // With 3 columns, cell 5 goes to row 1, column 2.
    for (std::size_t i = 0; i < cells.size(); ++i)
        grid->addWidget(cells[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    return box;
}

QWidget* column(std::initializer_list<QWidget*> widgets) {
    return lineOf(widgets, QBoxLayout::TopToBottom);
}

// The frame's width reaches the grids, so the verdict cells stand two to a row at 700 and all four
// in one row at 1600; the cells outside a grid simply follow the column.
QWidget* cellsPage(int width) {
    std::vector<QWidget*> verdicts;
    for (Performance p :
         {Performance::good, Performance::acceptable, Performance::bad, Performance::empty})
        verdicts.push_back(new CellPerformance(p, ColorToken::grey4));

    CellType1Options server;
    server.value = QStringLiteral("Melhor Servidor");
    server.description = CellColumn::descriptionWidgetText(QStringLiteral("IPv4 · 12 ms"));
    server.icon = tavri_icons::close;
    server.onIconPressed = [] {};
    // Copied after the common fields are set, so both cells share the title, icon and callback;
    // the description is then replaced and a leading glyph added.
    CellType1Options withLeading = server;
    withLeading.description = CellColumn::descriptionWidgetText(QStringLiteral("IPv6 · 15 ms"));
    withLeading.leading = new GlyphView(tavri_icons::server, 24, ColorToken::commonIcon);

    CellTypeValueRelevantNoOptions value;
    value.icon = tavri_icons::download;
    value.title = QStringLiteral("Download");
    value.trailing = {new TavriText(QStringLiteral("95 Mbps"), TextStyle::bold16)};

    MetricsWidgetOptions latency;
    latency.title = QStringLiteral("Latência");
    latency.qualifier = QStringLiteral("(sem carga)");
    latency.icon = tavri_icons::latency;
    latency.value = {"12", "ms"};
    latency.subMetrics = {{SubMetrics::rttUnderDownload, {"40", "ms"}},
                          {SubMetrics::rttUnderUpload, {"55", "ms"}}};
    MetricsWidgetOptions emptyUpload;
    emptyUpload.title = QStringLiteral("Upload");
    emptyUpload.icon = tavri_icons::upload;
    // A missing value is written as a long dash with an empty unit, and the flag on the next line
    // asks for the tooltip that goes with it.
    emptyUpload.value = {"\u2014", ""};
    emptyUpload.showEmptyValueTooltip = true;

    return column(
        {caption(QStringLiteral("CellPerformance")), gridOf(verdicts, width, 320),
         caption(QStringLiteral("CellType1RelevantDefault")),
         gridOf({new CellType1RelevantDefault(server), new CellType1RelevantDefault(withLeading)},
                width, 320),
         caption(QStringLiteral("CellType2RelevantDefault")),
         new CellType2RelevantDefault(
             {new TavriText(QStringLiteral("Provedor")),
              new TavriText(QStringLiteral("Exemplo Telecom"), TextStyle::bold16)},
             ColorToken::cardSurface),
         caption(QStringLiteral("CellTypeValueRelevantNo, MetricsWidget")),
         new CellTypeValueRelevantNo(value), new MetricsWidget(latency),
         new MetricsWidget(emptyUpload)});
}

// One metric with its limits and a sample text for each verdict. The texts are shown as written,
// so they carry their own decimal comma, and they must be chosen to fall in the right class.
struct GaugeCase {
    Metrics metric;
    // Two limits in rising order, then whether higher values are better.
    MetricsPerformanceThreshold threshold;
    const char* unit;
    const char* good;
    const char* acceptable;
    const char* bad;
};

QWidget* resultsPage(int width) {
    // Download has limits 5 and 10 with higher better, so 95, 7 and 4 are its good, acceptable and
    // bad samples. Latency has 100 and 300 with lower better, so 12, 150 and 320 are. Changing a
    // limit means checking its three samples again.
    const GaugeCase cases[] = {
        {Metrics::download, {5, 10, true}, "Mbps", "95", "7", "4"},
        {Metrics::upload, {0.5, 1, true}, "Mbps", "20", "0,7", "0,2"},
        {Metrics::rtt, {100, 300, false}, "ms", "12", "150", "320"},
        {Metrics::jitter, {30, 50, false}, "ms", "3", "40", "60"},
        {Metrics::loss, {0.5, 2, false}, "%", "0", "1", "5"},
    };
    std::vector<QWidget*> gauges;
    // A metric adds five gauges: three verdicts, an empty value and one without limits. At a frame
    // width of 1600 the grid has five columns, so a metric fills exactly one row; adding a gauge
    // here would break that.
    for (const GaugeCase& c : cases) {
        for (const char* v : {c.good, c.acceptable, c.bad})
            gauges.push_back(new MetricGauge(c.metric, {v, c.unit}, c.threshold));
        // Picks the form of the empty value: a long dash without a unit for download and upload, a
        // short dash that keeps its unit for the rest.
        const bool bandwidth = c.metric == Metrics::download || c.metric == Metrics::upload;
        gauges.push_back(new MetricGauge(
            c.metric, {bandwidth ? "\u2014" : "-", bandwidth ? "" : c.unit}, c.threshold));
        // Repeats the good value without limits, so there is nothing to judge it against.
        gauges.push_back(new MetricGauge(c.metric, {c.good, c.unit}, std::nullopt));
    }

    TavriMeasurementEntity row;
    row.id = 1;
    // A fixed instant, not the current time, so the card shows the same moment on every run.
    row.dataMedicao = DateTime::utcFromMillis(1714566600000);
    row.dataCollector = row.dataMedicao;
    row.provedor = "Provedor Exemplo Telecomunicações";
    row.downloadBps = 95'400'000;
    row.uploadBps = 41'000'000;
    row.latenciaMs = 12.4;
    // Zero is a measured loss here, unlike the second entity below, where the field is not
    // assigned.
    row.perdaPacotesPercentual = 0;
    row.connectionTypes = std::vector{ConnectionType::wifi};
    DeviceInfoEnvironmentAttributes sample;
    sample.wifiStandard = "802.11ax";
    sample.wifiChannelBand = "6 GHz";
    // The value has to be created before the next line reaches into it.
    row.rawValues.emplace();
    row.rawValues->environmentAttributes = std::vector{sample};
    // Speeds, latency and loss are left unassigned, as for a measurement without a connection. The
    // card's variant is passed separately below and is not worked out from these fields.
    TavriMeasurementEntity offline;
    offline.id = 2;
    offline.dataMedicao = row.dataMedicao;
    offline.provedor = "Provedor Exemplo";
    offline.connectionTypes = std::vector{ConnectionType::ethernet};

    // The cards use their own kWidth as the cell width, so the number of columns follows if the
    // card's width changes.
    return column(
        {caption(QStringLiteral("MetricGauge: bom, aceitável, ruim, vazio, sem limites")),
         gridOf(gauges, width, 300), caption(QStringLiteral("ResultCard")),
         gridOf(
             {new ResultCard(ColorToken::cardSurface, row, TavriResultCardVariant::success),
              new ResultCard(ColorToken::cardSurface, offline, TavriResultCardVariant::noInternet)},
             width, ResultCard::kWidth)});
}

}  // namespace

// Both builders take the frame's width, which their grids need to choose their columns.
void registerResultPages(GalleryRegistry& registry) {
    registry.add({QStringLiteral("cells"), QStringLiteral("Células de resultado"), cellsPage});
    registry.add({QStringLiteral("results"), QStringLiteral("Widgets de resultado"), resultsPage});
}

}  // namespace tavri::gallery
