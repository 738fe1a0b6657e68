/*
 * Builds the result tab of a measurement as a column of cards for one IP family at a time. The
 * constructor settles what does not depend on the family, computeValues derives the metric,
 * sub-metric and DNS values for the chosen one, and rebuild replaces the whole body from those
 * members. A pick in the expert switch runs the last two steps again and then announces the
 * change. The card builders only read the members, so these must be up to date before rebuild is
 * called. Rows and cards without data come back as null and are left out by their callers.
 */
#include "common_ui/report/resultado_screen.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common_ui/report/detalhamento_screen.h"
#include "common_ui/widgets/copy_to_clipboard_icon.h"
#include "common_ui/widgets/view_boxes.h"
#include "tavri_common/number.h"
#include "tavri_common/qt_text.h"
#include "tavri_common/statistics.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/results/result_widgets.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_expert_mode/connection_type.h"

namespace tavri {
namespace {

// Both the number of trailing characters kept and the length below which an address stays whole.
constexpr int kShortenedLength = 13;

// Keeps a missing text apart from an empty one; ReportInfo::create later drops both.
std::optional<QString> qOptional(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return QString::fromStdString(*text);
}

// False also for a null entity or a missing list of types, so a true answer lets the caller
// dereference the entity.
bool hasWifi(const TavriMeasurementEntity* entity) {
    return entity != nullptr && entity->connectionTypes &&
           std::ranges::find(*entity->connectionTypes, ConnectionType::wifi) !=
               entity->connectionTypes->end();
}

TavriText* styled(const QString& text, const TextStyle& style, ColorToken token) {
    auto* label = new TavriText(text, style);
    label->setColorToken(token);
    return label;
}

}  // namespace

// Keeps the end of the address and marks the cut with dots: 39 characters become 16, three dots
// and the last 13. The result is for display only; measurementCard hands the whole address to the
// copy icon.
QString shortenedIpv6(const QString& address) {
    if (address.size() < kShortenedLength)
        return address;
    return QStringLiteral("...") + address.right(kShortenedLength);
}

std::optional<QString> decibelMilliwattText(std::optional<double> value) {
    // An exact zero counts as no reading, just like a missing value, so the row disappears instead
    // of showing 0 dBm.
    if (!value || *value == 0)
        return std::nullopt;
    // Rounded before the cast, which alone would cut towards zero and turn -61.7 into -61 instead
    // of -62.
    const auto whole = static_cast<int64_t>(number::roundDecimals(*value, 0));
    return QString::fromStdString(number::integerText(whole)) + QStringLiteral(" dBm");
}

// Joins the names of the connections, each enriched with the Wi-Fi generation and band when known.
// A missing list gives no text; a list that is empty or holds only none gives an empty text, and
// ReportInfo::create makes no row for either.
std::optional<QString> enrichedConnectionText(
    const std::optional<std::vector<ConnectionType>>& types,
    const std::optional<DeviceInfoEnvironmentAttributes>& wifi) {
    if (!types)
        return std::nullopt;
    // The generation is held as a string of its own because the calls below receive only a view of
    // it. The band can be a bare view, since its text lives in the caller's `wifi` for the whole
    // call.
    std::optional<std::string> generation;
    std::optional<std::string_view> band;
    if (wifi) {
        generation = wifi->wifiGeneration();
        if (wifi->wifiChannelBand)
            band = *wifi->wifiChannelBand;
    }
    QStringList labels;
    for (ConnectionType type : *types) {
        if (type == ConnectionType::none)
            continue;
        labels.append(QString::fromStdString(enrichConnectionType(
            type, generation ? std::optional<std::string_view>(*generation) : std::nullopt, band)));
    }
    return labels.join(QStringLiteral(", "));
}

// Needs both a Wi-Fi connection among the types and readable raw values; without either there is
// no summary, and the connection text then goes without generation and band.
std::optional<DeviceInfoEnvironmentAttributes> wifiSummaryOf(const TavriMeasurementEntity* entity) {
    if (!hasWifi(entity))
        return std::nullopt;
    const TavriMeasurementRawValues* raw = entity->rawValues.readable();
    if (raw == nullptr)
        return std::nullopt;
    return parseEnvironmentWiFiAttributes(raw->environmentAttributes);
}

// --- ReportInfo

ReportInfo* ReportInfo::create(const QString& label, const std::optional<QString>& value,
                               ColorRef colour, bool showCopyIcon,
                               std::optional<QString> valueCopy) {
    if (!value || value->isEmpty())
        return nullptr;
    auto* text = styled(*value, TextStyle::medium16, ColorToken::grey9);
    text->setWrap(false);
    text->setMaxLines(1);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    CellTypeValueRelevantNoOptions options;
    options.title = label;
    options.titleStyle = TextStyle::medium16;
    options.titleToken = ColorToken::grey9;
    options.cardColor = colour;
    options.height = kHeight;
    // The order of the trailing list is the order given to the cell: the value, then the gap and
    // the copy icon when asked for.
    options.trailing.append(text);
    CopyToClipboardIcon* copy = nullptr;
    if (showCopyIcon) {
        auto* gap = new QWidget;
        gap->setFixedWidth(4);
        options.trailing.append(gap);
        // Copies the displayed text unless the caller gives another one, as it does for a
        // shortened address.
        copy = new CopyToClipboardIcon(valueCopy.value_or(*value));
        options.trailing.append(copy);
    }
    return new ReportInfo(std::move(options), label, text, copy);
}

// The value and the icon are already in the options' trailing list; the pointers kept here only
// give access to them. The value must not be null, as value() reads through it, while the icon is
// null for rows without copying.
ReportInfo::ReportInfo(CellTypeValueRelevantNoOptions options, QString label, TavriText* value,
                       CopyToClipboardIcon* copy)
    : CellTypeValueRelevantNo(std::move(options)),
      label_(std::move(label)),
      value_(value),
      copy_(copy) {
    setObjectName(QStringLiteral("report_info"));
    setAccessibleName(label_);
}

QString ReportInfo::value() const {
    return value_->text();
}

// --- NetworkDiagnosticInfoWidget

NetworkDiagnosticInfoWidget::NetworkDiagnosticInfoWidget(
    std::optional<NetworkDiagnosticIssue> issue, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("network_diagnostic_info"));
    // A missing issue and the explicit none are treated alike: the title shows "-" and the
    // explanation stays empty. The flag also guards both dereferences of the issue below.
    const bool known = issue && *issue != NetworkDiagnosticIssue::none;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    column->addWidget(new GlyphView(tavri_icons::noConnectionDiagnostic, 56, ColorToken::grey9), 0,
                      Qt::AlignHCenter);
    auto* heading = styled(QStringLiteral("Sem conexão"), TextStyle::bold18, ColorToken::grey9);
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    column->addSpacing(16);
    auto* row = new QHBoxLayout;
    row->addWidget(styled(QStringLiteral("Diagnóstico"), TextStyle::medium16, ColorToken::grey9));
    row->addStretch(1);
    title_ = styled(known ? toQString(enumRow(*issue).title) : QStringLiteral("-"),
                    TextStyle::medium16, ColorToken::grey9);
    title_->setAlignment(Qt::AlignRight);
    row->addWidget(title_);
    column->addLayout(row);
    column->addSpacing(16);
    explanation_ = styled(known ? toQString(enumRow(*issue).description) : QString(),
                          TextStyle::regular14, ColorToken::grey9);
    column->addWidget(explanation_);
}

// --- LabelledCard

LabelledCard::LabelledCard(const QString& label, QWidget* content, std::optional<ColorRef> colour,
                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("labelled_card"));
    setAccessibleName(label);
    label_ = styled(label, TextStyle::bold16, ColorToken::grey9);
    label_->setWrap(false);
    auto* tabBox = transparentBox();
    auto* tabPadding = new QHBoxLayout(tabBox);
    tabPadding->setContentsMargins(16, 4, 16, 4);
    tabPadding->addWidget(label_);
    // The tab and the card fall back to the same colour and stand in a column without a gap set
    // here, so they read as one shape. The zero radii keep the edges square where the two meet,
    // under the tab and at the card's corner below it.
    TavriCard* tab = TavriCard::rounded(tabBox, colour.value_or(ColorToken::cardSurface), 12,
                                        CornerRadii{12, 12, 0, 0});
    tab->setMinimumHeight(32);
    TavriCard* card = TavriCard::rounded(content, colour.value_or(ColorToken::cardSurface), 16,
                                         CornerRadii{0, 16, 16, 16});
    auto* column = stackIn(this);
    column->addWidget(tab, 0, Qt::AlignLeft);
    column->addWidget(card);
}

// Read from the text shown, which is what ResultadoScreen::card compares with.
QString LabelledCard::label() const {
    return label_->text();
}

// --- ResultadoScreen

ResultadoScreen::ResultadoScreen(std::optional<TavriMeasurementEntity> measurement,
                                 std::optional<ColorRef> cardColour, bool expert, QWidget* parent)
    : QWidget(parent),
      measurement_(std::move(measurement)),
      cardColour_(cardColour),
      expert_(expert) {
    setObjectName(QStringLiteral("resultado_screen"));
    setAttribute(Qt::WA_TranslucentBackground);
    column_ = stackIn(this);
    column_->setContentsMargins(0, kGap, 0, 0);
    // Taken from the member, because the parameter has been moved from by now.
    const TavriMeasurementEntity* entity = entityOrNull(measurement_);
    withoutInternet_ = isAMeasurementWithoutInternet(entity);
    // The starting family is chosen from the measurement. All the values, the Wi-Fi summary
    // included, must be set before rebuild, which decides from them which cards exist.
    computeValues(determineFirstIpFamilyToShow(entity));
    wifi_ = wifiSummaryOf(entity);
    rebuild();
}

ColorRef ResultadoScreen::colour() const {
    return cardColour_.value_or(ColorToken::cardSurface);
}

// Refreshes all that depends on the family and draws nothing; a caller must follow it with
// rebuild, or the cards keep showing the previous family.
void ResultadoScreen::computeValues(IpFamily family) {
    const TavriMeasurementEntity* entity = entityOrNull(measurement_);
    family_ = family;
    metrics_ = convertTavriMeasurementEntityMetricValue(entity, family);
    // Derived from the metrics just converted, so it has to come after them. The same holds for
    // the emptiness check at the end.
    subMetrics_ = convertTavriMeasurementEntitySubMetricValue(metrics_, entity);
    dns_ = convertTavriMeasurementEntityMetricValueDNS(entity, family);
    allEmpty_ = areAllMetricsEmpty(metrics_);
}

// Called by the switch, and also by ReportLayoutScreen to carry the chosen family over to a
// freshly built screen. Picking the current family again rebuilds the body but emits nothing.
void ResultadoScreen::onIpFamilySelected(IpFamily family) {
    const bool changed = family != family_;
    computeValues(family);
    rebuild();
    // Emitted last, so that a listener already finds the new values and cards in place.
    if (changed)
        emit ipFamilyChanged(family);
}

void ResultadoScreen::rebuild() {
    // A pick arrives from inside the old switch: the old content goes once it is handled.
    if (body_ != nullptr) {
        column_->removeWidget(body_);
        retireWidget(body_);
    }
    // Both belonged to the old body and are made again only under some conditions; left as they
    // were, they would point at retired widgets.
    switch_ = nullptr;
    unsaved_ = nullptr;
    body_ = transparentBox();
    auto* parts = stackIn(body_, kGap);
    parts->setAlignment(Qt::AlignTop);
    if (!stored()) {
        unsaved_ = unsavedCard();
        parts->addWidget(unsaved_);
    }
    // The switch stays even when the chosen family has no values, so that the user can go back to
    // the other one. Without internet there is nothing to choose between.
    if (expert_ && !withoutInternet_) {
        switch_ = new SegmentedButtonIpFamilyWidget(
            [this](IpFamily family) { onIpFamilySelected(family); }, family_);
        parts->addWidget(switch_);
    }
    // Tested before the empty metrics, so a diagnosed loss of connection gets its own card rather
    // than the general empty notice.
    if (withoutInternet_) {
        // The measurement is dereferenced without a check: this branch relies on
        // isAMeasurementWithoutInternet answering false for a null entity.
        const auto& issue = measurement_->diagnosedIssue;
        parts->addWidget(TavriCard::rounded(new NetworkDiagnosticInfoWidget(issue), colour(), 16));
    } else if (allEmpty_) {
        // The family is named only in expert mode, where the switch offers another one.
        parts->addWidget(new RenderAllMetricsEmpty(
            expert_ ? std::optional<IpFamily>(family_) : std::nullopt, colour()));
    } else {
        // The order of these calls is the order on the page. The metrics and measurement cards are
        // made every time this branch runs, while the DNS and Wi-Fi cards may be null.
        parts->addWidget(metricsCard());
        if (QWidget* dns = dnsCard())
            parts->addWidget(dns);
        parts->addWidget(measurementCard());
        if (QWidget* wifi = wifiCard())
            parts->addWidget(wifi);
    }
    column_->addWidget(body_);
}

QWidget* ResultadoScreen::metricsCard() const {
    const TavriMeasurementEntity* entity = entityOrNull(measurement_);
    auto* content = transparentBox();
    auto* stack = stackIn(content);
    stack->setContentsMargins(0, 0, 0, 8);
    for (const auto& [metric, value] : metrics_) {
        MetricsWidgetOptions cell;
        cell.title = toQString(title(metric));
        if (const auto text = qualifier(metric))
            cell.qualifier = toQString(*text);
        cell.icon = icon(metric);
        cell.value = value;
        cell.cardColor = colour();
        // The one-family note is for the family whose speed the run did not test; a test that
        // ran and failed says so instead.
        const bool speed = metric == Metrics::download || metric == Metrics::upload;
        // Set only for download and upload, and only when no speed test ran in the shown family.
        cell.showEmptyValueTooltip = speed && !speedTestRanIn(entity, family_);
        if (const auto why = emptyMetricReason(entity, family_, metric))
            cell.emptyReason = toQString(*why);
        if (expert_) {
            const auto own = subMetrics(metric);
            // Sub-metrics arrive as one list for all metrics; each cell takes those that belong to
            // its own metric, in the order of that list. Outside expert mode none are passed on.
            for (const auto& [sub, subValue] : subMetrics_) {
                if (std::ranges::find(own, sub) != own.end())
                    cell.subMetrics.emplace_back(sub, subValue);
            }
        }
        auto* widget = new MetricsWidget(cell);
        widget->setObjectName(QStringLiteral("metric_") + toQString(enumName(metric)));
        stack->addWidget(widget);
    }
    // The heading is also the key for card(): it is "Valores" in the plain report and changes with
    // the family in expert mode.
    const QString heading = expert_ ? QStringLiteral("Métricas ") + toQString(label(family_))
                                    : QStringLiteral("Valores");
    return new LabelledCard(heading, content, cardColour_);
}

QWidget* ResultadoScreen::dnsCard() const {
    // Expert mode only, and no card when not one DNS value exists for this family.
    if (!expert_ || areAllMetricsEmpty(dns_))
        return nullptr;
    auto* content = transparentBox();
    auto* stack = stackIn(content);
    for (const auto& [name, value] : dns_) {
        // A name without a value gets no cell, so one failed entry does not leave a blank line
        // among the others.
        if (value.isEmpty())
            continue;
        MetricsWidgetOptions cell;
        cell.title = QString::fromStdString(name);
        cell.value = value;
        cell.cardColor = colour();
        stack->addWidget(new MetricsWidget(cell));
    }
    return new LabelledCard(QStringLiteral("DNS"), content, cardColour_);
}

// Provider, server and address come from the fields of the shown family, so this card changes with
// the switch. The connection row does not depend on the family.
QWidget* ResultadoScreen::measurementCard() const {
    const TavriMeasurementEntity* entity = entityOrNull(measurement_);
    const bool v6 = family_ == IpFamily::ipv6;
    const QString familyText = toQString(label(family_));
    auto* content = transparentBox();
    auto* stack = stackIn(content);
    // Takes what ReportInfo::create returns as it is: null means no value, and the row is skipped.
    auto add = [stack](ReportInfo* row) {
        if (row != nullptr)
            stack->addWidget(row);
    };
    const ColorRef c = colour();
    add(ReportInfo::create(
        QStringLiteral("Conexão"),
        entity ? enrichedConnectionText(entity->connectionTypes, wifi_) : std::nullopt, c));
    if (entity != nullptr)
        add(ReportInfo::create(QStringLiteral("Provedor"),
                               qOptional(v6 ? entity->provedorV6 : entity->provedor), c));
    if (expert_ && entity != nullptr) {
        const QString addressLabel = QStringLiteral("Endereço ") + familyText;
        if (v6) {
            // The whole address is kept beside the shortened one: the row shows the end of it, and
            // the icon copies all of it.
            const auto whole = qOptional(entity->enderecoIpV6);
            add(ReportInfo::create(addressLabel,
                                   whole ? std::optional(shortenedIpv6(*whole)) : std::nullopt, c,
                                   true, whole));
        } else {
            add(ReportInfo::create(addressLabel, qOptional(entity->enderecoIp), c, true));
        }
    }
    // Unlike the other rows, this one never disappears: a missing or empty server is shown as "-".
    const auto server =
        entity ? qOptional(v6 ? entity->peerMedicaoV6 : entity->peerMedicao) : std::nullopt;
    add(ReportInfo::create(QStringLiteral("Servidor ") + familyText,
                           server && !server->isEmpty() ? *server : QStringLiteral("-"), c));
    return new LabelledCard(QStringLiteral("Medição"), content, cardColour_);
}

QWidget* ResultadoScreen::wifiCard() const {
    // Details of the wireless link are for experts and need both a parsed summary and a Wi-Fi
    // connection in the measurement.
    if (!expert_ || !wifi_ || !hasWifi(entityOrNull(measurement_)))
        return nullptr;
    const ColorRef c = colour();
    auto* content = transparentBox();
    auto* stack = stackIn(content);
    auto add = [stack](ReportInfo* row) {
        if (row != nullptr)
            stack->addWidget(row);
    };
    // Zero stays a value here, unlike in decibelMilliwattText: MCS index 0 is a valid rate and
    // must be shown. Only a missing number drops the row.
    auto count = [](const std::optional<int64_t>& n) -> std::optional<QString> {
        if (!n)
            return std::nullopt;
        return QString::number(*n);
    };
    add(ReportInfo::create(QStringLiteral("Nome da rede"), qOptional(wifi_->wifiSsid), c));
    add(ReportInfo::create(QStringLiteral("Padrão Wi-FI"), qOptional(wifi_->wifiStandard), c));
    add(ReportInfo::create(QStringLiteral("Frequência"), qOptional(wifi_->wifiChannelBand), c));
    add(ReportInfo::create(QStringLiteral("Largura do canal"), qOptional(wifi_->wifiChannelWidth),
                           c));
    add(ReportInfo::create(QStringLiteral("Potência do sinal"),
                           decibelMilliwattText(wifi_->wifiRssi), c));
    add(ReportInfo::create(QStringLiteral("Ruído"), decibelMilliwattText(wifi_->wifiNoise), c));
    add(ReportInfo::create(QStringLiteral("Fluxos espaciais"), count(wifi_->wifiNss), c));
    add(ReportInfo::create(QStringLiteral("MCS Index"), count(wifi_->wifiMcsIndex), c));
    return new LabelledCard(QStringLiteral("Wi-fi"), content, cardColour_);
}

QWidget* ResultadoScreen::unsavedCard() const {
    auto* content = transparentBox();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(new GlyphView(tavri_icons::info, 24, ColorToken::grey9), 0, Qt::AlignVCenter);
    // One line: the tab's column is laid out by size hints, which a wrapped text would not
    // grow.
    auto* text = styled(QStringLiteral("Não foi possível salvar a medição."), TextStyle::medium16,
                        ColorToken::grey9);
    text->setWrap(false);
    // A narrow window cuts the line to an ellipsis instead of being held wider by it.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The text takes all the width the icon leaves. Its own width hint is ignored, so the stretch
    // is what gives it room.
    row->addWidget(text, 1);
    TavriCard* card = TavriCard::rounded(content, colour(), 16);
    card->setObjectName(QStringLiteral("unsaved_notice"));
    card->setAccessibleName(text->text());
    return card;
}

// Searches the current body rather than the whole screen, so cards of a body already replaced are
// not found. The pointers are good only until the next rebuild.
QList<LabelledCard*> ResultadoScreen::cards() const {
    return body_ ? body_->findChildren<LabelledCard*>() : QList<LabelledCard*>{};
}

// Gives the first card with exactly this heading, or null when the current mode, family or data
// produced none.
LabelledCard* ResultadoScreen::card(const QString& label) const {
    for (LabelledCard* card : cards()) {
        if (card->label() == label)
            return card;
    }
    return nullptr;
}

// Finds the rows at any depth, so those of the measurement and Wi-Fi cards come in one list.
QList<ReportInfo*> ResultadoScreen::infoRows() const {
    return body_ ? body_->findChildren<ReportInfo*>() : QList<ReportInfo*>{};
}

// Null also means that the row was left out for want of a value, so a caller has to check the
// result.
ReportInfo* ResultadoScreen::infoRow(const QString& label) const {
    for (ReportInfo* row : infoRows()) {
        if (row->label() == label)
            return row;
    }
    return nullptr;
}

}  // namespace tavri
