/*
 * Rates a measured connection for a chosen activity, and shows on a second page the thresholds
 * behind the ratings, with a short FAQ opened from the first. Both screens keep the chosen
 * activity and video quality as their state. A tab or the quality switch changes that state
 * through a callback, and rebuild() then replaces everything below the tabs instead of updating
 * it. Pointers to parts of the body are therefore valid for the latest rebuild, while the tab bars
 * live outside it and survive. DesempenhoScreen also has to renew its verdict before each rebuild,
 * since the rebuild only displays it.
 */
#include "common_ui/report/desempenho_screen.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "common_ui/widgets/page_scroll_view.h"
#include "common_ui/widgets/spanned_text.h"
#include "common_ui/widgets/view_boxes.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/qt_text.h"
#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/segmented_button.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/navigation/navigation.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/results/result_widgets.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/breakpoints.h"

namespace tavri {
namespace {

TavriText* styled(const QString& text, const TextStyle& style, ColorToken token) {
    auto* label = new TavriText(text, style);
    label->setColorToken(token);
    return label;
}

// Replaces `body` (which may hold the widget whose callback runs now) by a fresh box.
QWidget* replaceBody(QVBoxLayout* layout, QWidget* body) {
    // A null body, as on a screen's first rebuild, has nothing to take out. Otherwise the old box
    // leaves the layout before the new one is added, so the layout holds one body at a time.
    if (body != nullptr) {
        layout->removeWidget(body);
        // Handed to retireWidget and not deleted here, because the switch inside it may still be
        // running the callback that led to this call.
        retireWidget(body);
    }
    auto* fresh = transparentBox();
    layout->addWidget(fresh);
    return fresh;
}

// The QPointer turns null once the widget is destroyed, so a screen that has gone opens no modal.
QCoro::Task<void> showFaqModal(QPointer<QWidget> context) {
    if (!context)
        co_return;
    // A long text: its close control says how to leave it without hunting for the barrier.
    co_await showTavriModal(new FaqDesempenho, context, true, QStringLiteral("Sobre os valores"),
                            ColorRef(ColorToken::pageBackground), [] {});
}

// A drag handle above the FAQ, in a sheet rising from the bottom.
void showFaqSheet(QWidget* context) {
    auto* content = transparentBox();
    auto* column = stackIn(content, 8);
    column->setContentsMargins(16, 8, 16, 16);
    auto* handle = TavriCard::rounded(nullptr, ColorRef(ColorToken::grey7), 2);
    // A radius of 2 on a height of 4 rounds the ends fully, which gives the handle its pill shape.
    handle->setFixedSize(32, 4);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addWidget(new PageScrollView(new FaqDesempenho));
    // The lower corners stay square, as they meet the bottom edge of the window.
    auto* sheet = TavriCard::rounded(content, ColorRef(ColorToken::pageBackground), 24,
                                     CornerRadii{24, 24, 0, 0});
    OverlayOptions options;
    options.kind = OverlayKind::sheet;
    options.owner = context;
    OverlayHost::of(context)->open(sheet, options);
}

// The order matters: FaqDesempenho numbers the questions by their position here, so moving an
// entry renumbers the others. The blank line inside an answer parts its two paragraphs.
const std::vector<CardItem> kFaqItems{
    {QStringLiteral("Porque os valores de referência usados na avaliação são tão baixos?"),
     QStringLiteral(
         "A impressão de que os valores são baixos vem da comparação com as velocidades que "
         "os provedores vendem hoje.\n\nOs valores de referência são o mínimo necessário para "
         "realizar uma atividade de cada vez, em um único dispositivo.")},
    {QStringLiteral("Porque os provedores oferecem velocidades mais altas?"),
     QStringLiteral(
         "Velocidades mais altas são necessárias quando a conexão atende a várias atividades "
         "ou a várias pessoas ao mesmo tempo.\n\nVelocidades como 300, 400 ou 500 Mbps são mais "
         "do que suficientes para um uso intensivo em residências com várias pessoas.")},
    {QStringLiteral("Uma boa experiência é garantida quando a avaliação indica isso?"),
     QStringLiteral(
         "Em geral, sim, desde que seja a única atividade em andamento.\n\nA experiência pode "
         "ser pior quando os valores medidos pelo TAVRI não são os mesmos na conexão com o "
         "serviço em uso (o servidor de um jogo, por exemplo).")},
};

}  // namespace

// The tab's name must equal the enumerator's name. For any other name the result is empty, and
// both screens then ignore the tab and keep their state.
std::optional<ActivitiesPerformance> activityOfTab(const TavriTabEntry& entry) {
    return enumFromName<ActivitiesPerformance>(entry.name.toStdString());
}

// --- SegmentedButtonVideoQualityWidget

SegmentedButtonVideoQualityWidget::SegmentedButtonVideoQualityWidget(
    std::function<void(VideoQuality)> onSelected, std::optional<VideoQuality> current,
    QWidget* parent)
    : QWidget(parent) {
    // The switch offers hd and uhd_4k, with `current` as the starting choice. The screens rebuild
    // on a choice, so the switch that reported it is replaced by a new one made with the new
    // value.
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    button_ = makeTavriSegmentedButton<VideoQuality>(std::move(onSelected), current,
                                                     {VideoQuality::hd, VideoQuality::uhd_4k},
                                                     QStringLiteral("Qualidade do vídeo"), kWidth);
    box->addWidget(button_);
}

// --- FaqDesempenho

const std::vector<CardItem>& FaqDesempenho::items() {
    return kFaqItems;
}

FaqDesempenho::FaqDesempenho(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("faq_desempenho"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = stackIn(this, 16);
    int number = 1;
    for (const CardItem& item : kFaqItems) {
        ExpandablePanelList* panel =
            numberedPanel(number, item, number == 1, ColorToken::cardSurface, ColorToken::grey5);
        // Kept in the order of the questions, so index 0 is the panel numbered 1.
        panels_.append(panel);
        column->addWidget(panel);
        ++number;
    }
    // Takes the spare height, so that closed panels stay together at the top instead of spreading
    // out.
    column->addStretch(1);
}

// --- DesempenhoScreen

DesempenhoScreen::DesempenhoScreen(std::optional<TavriMeasurementEntity> measurement,
                                   std::optional<ColorRef> cardColour, QWidget* parent)
    : QWidget(parent),
      cardColour_(cardColour),
      quality_(actualVideoQuality(ActivitiesPerformance::streaming)),
      values_(convertTavriMeasurementEntityMetricValue(entityOrNull(measurement))) {
    setObjectName(QStringLiteral("desempenho_screen"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Has to come before rebuild(), which reads verdict_. This constructor sets quality_ for
    // streaming but does not set activity_, so the activity's declared starting value has to go
    // with that quality.
    verdict_ = calculatePerformanceByActivity(activity_, values_, quality_);

    auto* column = stackIn(this);
    column->setAlignment(Qt::AlignTop);
    column->addSpacing(16);
    auto* intro = new QHBoxLayout;
    intro->setSpacing(0);
    // One paragraph: the link runs on after the sentence, its leading blank between them.
    link_ = new SpannedText(
        {TextSpan{QStringLiteral("Escolha uma atividade e veja o desempenho da sua Internet em um "
                                 "uso típico."),
                  400, ColorToken::grey10},
         TextSpan{QStringLiteral(" Por que valores de referência são tão baixos?"), 500,
                  ColorToken::actionGreen, [this] { openFaq(); }}},
        14, ColorToken::grey10);
    link_->setObjectName(QStringLiteral("desempenho_intro"));
    intro->addWidget(link_, 1);
    // A widget and not a fixed layout spacing, since its width follows the breakpoint: 16 on
    // MOBILE, 140 elsewhere, which keeps the paragraph's lines shorter on wide frames.
    gap_ = new QWidget;
    gap_->setFixedWidth(16);
    intro->addWidget(gap_);
    column->addLayout(intro);
    followBreakpoint(this, [this](Breakpoint breakpoint) {
        gap_->setFixedWidth(breakpoint == Breakpoint::MOBILE ? 16 : 140);
    });
    column->addSpacing(16);
    tabs_ = new TavriTabBar([this](const TavriTabEntry& entry) {
        if (const auto activity = activityOfTab(entry))
            onActivitySelected(*activity);
    });
    column->addWidget(tabs_);
    column->addSpacing(16);
    // A layout of its own keeps the body's place between the tabs and the stretch. replaceBody
    // appends, so in the outer column a new body would land below the stretch.
    lower_ = new QVBoxLayout;
    lower_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(lower_);
    // Room left over stays below the content.
    column->addStretch(1);
    // Comes last, because it needs lower_ in place and the verdict computed.
    rebuild();
}

// The verdict cell and the gauge cards both take their colour from here, so they match whether or
// not the creator gave one.
ColorRef DesempenhoScreen::colour() const {
    return cardColour_.value_or(ColorToken::cardSurface);
}

// The quality is reset before the verdict is computed, because the verdict depends on both. A
// choice of 4K is thus not kept: leaving streaming and coming back starts again from what
// actualVideoQuality gives for it.
void DesempenhoScreen::onActivitySelected(ActivitiesPerformance activity) {
    activity_ = activity;
    quality_ = actualVideoQuality(activity);
    verdict_ = calculatePerformanceByActivity(activity_, values_, quality_);
    rebuild();
}

// The activity and the measured values stay, but the verdict must be computed again, as the same
// values can rate differently at another quality. The rebuild then retires the switch that made
// this call.
void DesempenhoScreen::onVideoQualitySelected(VideoQuality quality) {
    quality_ = quality;
    verdict_ = calculatePerformanceByActivity(activity_, values_, quality_);
    rebuild();
}

// Expects activity_, quality_ and verdict_ to be up to date and to belong together; it computes
// none of them.
void DesempenhoScreen::rebuild() {
    body_ = replaceBody(lower_, body_);
    auto* stack = stackIn(body_);
    // The former switch went away with the old body, so the pointer is cleared first and stays
    // null for an activity without a video quality.
    switch_ = nullptr;
    if (actualVideoQuality(activity_)) {
        switch_ = new SegmentedButtonVideoQualityWidget(
            [this](VideoQuality quality) { onVideoQualitySelected(quality); }, quality_);
        stack->addWidget(switch_);
        stack->addSpacing(16);
    } else {
        // Without the switch and the 16 below it, a plain gap of 24 keeps the cell away from the
        // tabs.
        stack->addSpacing(24);
    }
    cell_ = new CellPerformance(verdict_, colour());
    stack->addWidget(cell_);
    stack->addSpacing(16);
    stack->addWidget(buildPerformanceWidget(activity_));
}

// Makes one card for each measured metric, in the order of values_. The activity is a parameter
// but the quality is read from quality_, so the two have to fit each other when this is called.
QWidget* DesempenhoScreen::buildPerformanceWidget(ActivitiesPerformance activity) {
    auto* box = transparentBox();
    box->setObjectName(QStringLiteral("performance_widget"));
    auto* stack = stackIn(box, 16);
    for (const auto& [metric, value] : values_) {
        auto* gauge = new MetricGauge(metric, value, thresholdFor(activity, quality_, metric));
        // The inner box exists for its margins: they keep the gauge 16 from the card's edges.
        auto* padding = transparentBox();
        auto* inner = stackIn(padding);
        inner->setContentsMargins(16, 16, 16, 16);
        inner->addWidget(gauge);
        stack->addWidget(TavriCard::rounded(padding, colour(), 24));
    }
    return box;
}

// Searches the current body only, so gauges of a retired body that still exists are not returned.
// The pointers last until the next rebuild.
QList<MetricGauge*> DesempenhoScreen::gauges() const {
    return body_ ? body_->findChildren<MetricGauge*>() : QList<MetricGauge*>{};
}

// The sheet opens with a plain call, while the modal is a coroutine that finishes when the modal
// closes. A click handler cannot wait for that, so the task is detached.
void DesempenhoScreen::openFaq() {
    if (Breakpoints::of(this) == Breakpoint::MOBILE)
        showFaqSheet(this);
    else
        detachTask(showFaqModal(this), "DesempenhoScreen.openFaq");
}

// --- PerformanceThresholdCard

PerformanceThresholdCard::PerformanceThresholdCard(
    Performance performance, const QString& verdict,
    const std::vector<std::pair<Metrics, QString>>& labels, QWidget* parent)
    : QWidget(parent), performance_(performance) {
    setObjectName(QStringLiteral("threshold_card_") + toQString(enumName(performance)));
    auto* outer = stackIn(this);
    auto* content = transparentBox();
    auto* column = stackIn(content, 0);
    // No margin at the sides or the top, so that the coloured header reaches the card's edges; the
    // sections below it set their own side margins of 16.
    column->setContentsMargins(0, 0, 0, 16);

    auto* headerBox = transparentBox();
    auto* headerPadding = stackIn(headerBox);
    headerPadding->setContentsMargins(16, 7, 16, 8);
    title_ = styled(toQString(label(performance)), TextStyle::medium14, ColorToken::commonText);
    title_->setAlignment(Qt::AlignHCenter);
    headerPadding->addWidget(title_);
    // The header's upper corners have the same radius of 24 as the card around it, so the colour
    // follows the card's outline; its lower corners are square where the verdict begins.
    column->addWidget(TavriCard::rounded(headerBox, ColorRef(backgroundToken(performance)), 24,
                                         CornerRadii{24, 24, 0, 0}));

    auto* text = styled(verdict, TextStyle::regular14, ColorToken::grey9);
    auto* textBox = transparentBox();
    auto* textPadding = stackIn(textBox);
    textPadding->setContentsMargins(16, 12, 16, 12);
    textPadding->addWidget(text);
    column->addWidget(textBox);

    auto* rowsBox = transparentBox();
    auto* rows = stackIn(rowsBox, 8);
    rows->setContentsMargins(16, 0, 16, 0);
    // Inside the loop `text` is the threshold's text and hides the verdict's label of the same
    // name above.
    for (const auto& [metric, text] : labels) {
        MetricsWidgetOptions cell;
        // The namespace is needed: inside this class a bare `title` would find the member
        // function, which takes no metric.
        cell.title = toQString(tavri::title(metric));
        cell.icon = icon(metric);
        // The whole text goes into the first part and the second stays empty, so nothing is added
        // to the threshold's wording here.
        cell.value = MetricValue{text.toStdString(), ""};
        cell.textColor = ColorToken::grey9;
        cell.titleStyle = TextStyle::medium14;
        cell.valueStyle = TextStyle::regular14;
        cell.height = 24;
        cell.padding = QMargins(0, 0, 0, 0);
        rows->addWidget(new MetricsWidget(cell));
        // Keeps each row as one string, the metric's title, a blank and the threshold, so that
        // rows() need not read the widgets.
        rows_.append(cell.title + QLatin1Char(' ') + text);
    }
    column->addWidget(rowsBox);
    outer->addWidget(TavriCard::rounded(content, std::nullopt, 24));
}

// Read from the label itself, so it is the text on display.
QString PerformanceThresholdCard::title() const {
    return title_->text();
}

QStringList PerformanceThresholdCard::rows() const {
    return rows_;
}

// --- AvaliacaoScreen

QString AvaliacaoScreen::noteText(std::optional<VideoQuality> quality) {
    const QString always = QStringLiteral(
        "Os valores considerados na análise sofrerão alterações em função da evolução "
        "tecnológica ao longo do tempo.");
    // An empty quality never equals uhd_4k, so activities without a video quality get the general
    // sentence alone, as hd does. For 4K its own sentence comes first, followed by a blank line.
    if (quality == VideoQuality::uhd_4k)
        return QStringLiteral("Vídeos 4K requerem maior largura de banda.\n\n") + always;
    return always;
}

AvaliacaoScreen::AvaliacaoScreen(QWidget* appBar, QWidget* parent)
    : QWidget(parent),
      quality_(actualVideoQuality(ActivitiesPerformance::streaming)),
      appBar_(appBar) {
    setObjectName(QStringLiteral("avaliacao_screen"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = stackIn(this, 16);
    column->setAlignment(Qt::AlignTop);
    if (appBar_ != nullptr) {
        column->addWidget(appBar_);
        // Only the visibility follows the breakpoint. The bar stays in the layout and returns to
        // the top when the frame widens again.
        followBreakpoint(this, [this](Breakpoint breakpoint) {
            appBar_->setVisible(breakpoint != Breakpoint::MOBILE);
        });
    }
    tabs_ = new TavriTabBar([this](const TavriTabEntry& entry) {
        if (const auto activity = activityOfTab(entry))
            onActivitySelected(*activity);
    });
    column->addWidget(tabs_);
    // Holds the replaceable body above the stretch, so each rebuild puts the new one in the same
    // place.
    lower_ = new QVBoxLayout;
    lower_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(lower_);
    // Room left over stays below the content.
    column->addStretch(1);
    rebuild();
}

// There is no verdict to renew here: the page lists the thresholds of every class and rates no
// measurement. The quality goes back to the new activity's own, so it cannot be left over from the
// previous one.
void AvaliacaoScreen::onActivitySelected(ActivitiesPerformance activity) {
    activity_ = activity;
    quality_ = actualVideoQuality(activity);
    rebuild();
}

// quality_ must be set before the rebuild, as the switch, the threshold rows and the note are all
// made from it.
void AvaliacaoScreen::onVideoQualitySelected(VideoQuality quality) {
    quality_ = quality;
    rebuild();
}

// Makes every part below the tabs anew, so description_, switch_ and note_ point into the new body
// afterwards.
void AvaliacaoScreen::rebuild() {
    body_ = replaceBody(lower_, body_);
    auto* stack = stackIn(body_, 16);
    description_ =
        styled(toQString(tavri::description(activity_)), TextStyle::regular14, ColorToken::grey10);
    stack->addWidget(description_);
    // Stays null when the activity has no video quality; otherwise it would still point at the
    // retired switch.
    switch_ = nullptr;
    if (quality_) {
        switch_ = new SegmentedButtonVideoQualityWidget(
            [this](VideoQuality quality) { onVideoQualitySelected(quality); }, quality_);
        stack->addWidget(switch_);
    }
    stack->addWidget(buildPerformanceThresholdWidget());
    auto* updated = styled(QStringLiteral("Valores atualizados em 2025"), TextStyle::regular14,
                           ColorToken::grey12);
    updated->setAlignment(Qt::AlignRight);
    stack->addWidget(updated);
    note_ = styled(noteText(quality_), TextStyle::regular14, ColorToken::grey9);
    auto* noteBox = transparentBox();
    auto* notePadding = stackIn(noteBox);
    notePadding->setContentsMargins(16, 16, 16, 16);
    notePadding->addWidget(note_);
    TavriCard* noteCard = TavriCard::rounded(noteBox, std::nullopt, 24);
    noteCard->setMinimumWidth(kNoteMinWidth);
    noteCard->setMaximumHeight(kNoteMaxHeight);
    noteCard->setObjectName(QStringLiteral("avaliacao_note"));
    // The left alignment lets the card keep its own width within its limits; without it the layout
    // would stretch the card across the column.
    stack->addWidget(noteCard, 0, Qt::AlignLeft);
}

QWidget* AvaliacaoScreen::buildPerformanceThresholdWidget() {
    // Copied because the sort must not reorder the source. Both calls have to yield the same
    // range, since an iterator pair from two different containers would be invalid.
    std::vector<PerformanceVerdict> sorted(verdicts(activity_).begin(), verdicts(activity_).end());
    // Sorts by rising weight, so weights 3, 1, 2 become 1, 2, 3. Being stable, it leaves classes
    // of equal weight in the order the source gives them.
    std::ranges::stable_sort(sorted, [](const PerformanceVerdict& a, const PerformanceVerdict& b) {
        return weight(a.performance) < weight(b.performance);
    });
    auto* box = transparentBox();
    auto* stack = stackIn(box, 16);
    for (const PerformanceVerdict& entry : sorted) {
        // Each card shows its own class's thresholds for the chosen activity and quality, so a
        // change of quality can alter the rows while the verdict texts, which depend on the
        // activity, stay.
        stack->addWidget(new PerformanceThresholdCard(
            entry.performance, toQString(entry.text),
            calculatePerformanceThresholds(activity_, quality_, entry.performance)));
    }
    return box;
}

// Finds the cards of the present body, or none while there is no body. A caller should ask again
// after a tab or quality change, as the earlier cards are retired by then.
QList<PerformanceThresholdCard*> AvaliacaoScreen::classCards() const {
    return body_ ? body_->findChildren<PerformanceThresholdCard*>()
                 : QList<PerformanceThresholdCard*>{};
}

}  // namespace tavri
