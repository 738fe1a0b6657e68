// common_ui/report/resultado_screen: the report's result tab: the values of one stored measurement
// for the IP family shown, what was measured with (connection, provider, address, server) and, in
// expert mode, its DNS times and Wi-Fi readings; or why it found no connection.
#pragma once

#include <optional>

#include <QString>
#include <QWidget>

#include "tavri_common/context_records.h"
#include "tavri_common/enums.h"
#include "tavri_database/stored_records.h"
#include "tavri_design_system/results/result_cells.h"
#include "tavri_design_system/text/display_values.h"
#include "tavri_design_system/tokens/color_ref.h"

class QVBoxLayout;

namespace tavri {

class CopyToClipboardIcon;
class SegmentedButtonIpFamilyWidget;
class TavriText;

// "..." and the last 13 characters of an address of 13 or more; a shorter one unchanged.
QString shortenedIpv6(const QString& address);
// A reading in dBm rounded half away from zero ("-55 dBm"); none when absent or 0.
std::optional<QString> decibelMilliwattText(std::optional<double> value);
// The recorded connection types but none, each with the Wi-Fi summary's generation and band,
// joined with ", "; none when no list was recorded.
std::optional<QString> enrichedConnectionText(
    const std::optional<std::vector<ConnectionType>>& types,
    const std::optional<DeviceInfoEnvironmentAttributes>& wifi);
// The Wi-Fi summary of a measurement that recorded Wi-Fi: none without Wi-Fi, without samples
// or when the stored series do not decode.
std::optional<DeviceInfoEnvironmentAttributes> wifiSummaryOf(const TavriMeasurementEntity* entity);

// One label/value row of a result card; made only for a value that is present and not empty.
class ReportInfo final : public CellTypeValueRelevantNo {
    Q_OBJECT

  public:
    static constexpr int kHeight = 56;

    // Null when `value` is absent or empty. `valueCopy` defaults to the value.
    static ReportInfo* create(const QString& label, const std::optional<QString>& value,
                              ColorRef colour, bool showCopyIcon = false,
                              std::optional<QString> valueCopy = std::nullopt);

    QString label() const { return label_; }
    QString value() const;
    // Null without the copy icon.
    CopyToClipboardIcon* copyIcon() const { return copy_; }

  private:
    ReportInfo(CellTypeValueRelevantNoOptions options, QString label, TavriText* value,
               CopyToClipboardIcon* copy);

    QString label_;
    TavriText* value_;
    CopyToClipboardIcon* copy_;
};

// "Sem conexão" with the diagnosed issue's title and explanation.
class NetworkDiagnosticInfoWidget final : public QWidget {
    Q_OBJECT

  public:
    explicit NetworkDiagnosticInfoWidget(std::optional<NetworkDiagnosticIssue> issue,
                                         QWidget* parent = nullptr);
    TavriText* issueTitle() const { return title_; }
    TavriText* explanation() const { return explanation_; }

  private:
    TavriText* title_;
    TavriText* explanation_;
};

// A label tab above a card whose top-left corner is square.
class LabelledCard final : public QWidget {
    Q_OBJECT

  public:
    LabelledCard(const QString& label, QWidget* content, std::optional<ColorRef> colour,
                 QWidget* parent = nullptr);
    QString label() const;

  private:
    TavriText* label_;
};

class ResultadoScreen final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kGap = 16;

    ResultadoScreen(std::optional<TavriMeasurementEntity> measurement,
                    std::optional<ColorRef> cardColour, bool expert, QWidget* parent = nullptr);

    // The switch's pick: the values of `family`, the Wi-Fi summary kept.
    void onIpFamilySelected(IpFamily family);

    IpFamily ipFamily() const { return family_; }
    bool withoutInternet() const { return withoutInternet_; }
    bool allMetricsEmpty() const { return allEmpty_; }
    const MetricValues& metricValues() const { return metrics_; }
    const SubMetricValues& subMetricValues() const { return subMetrics_; }
    const DnsMetricValues& dnsValues() const { return dns_; }
    const std::optional<DeviceInfoEnvironmentAttributes>& wifiSummary() const { return wifi_; }
    // Whether the measurement shown is in the store; the history's rows and a run saved carry
    // the store's id, a run that was not saved none.
    bool stored() const { return measurement_ && measurement_->id.has_value(); }
    // The notice above the values of a measurement that was not stored; null otherwise.
    QWidget* unsavedNotice() const { return unsaved_; }

    // Null when not shown.
    SegmentedButtonIpFamilyWidget* familySwitch() const { return switch_; }
    // The labelled cards shown, in order.
    QList<LabelledCard*> cards() const;
    LabelledCard* card(const QString& label) const;
    // The rows of the measurement and Wi-Fi cards.
    QList<ReportInfo*> infoRows() const;
    ReportInfo* infoRow(const QString& label) const;

  signals:
    void ipFamilyChanged(tavri::IpFamily family);

  private:
    void computeValues(IpFamily family);
    void rebuild();
    QWidget* metricsCard() const;
    QWidget* dnsCard() const;
    QWidget* measurementCard() const;
    QWidget* wifiCard() const;
    QWidget* unsavedCard() const;
    ColorRef colour() const;

    std::optional<TavriMeasurementEntity> measurement_;
    std::optional<ColorRef> cardColour_;
    bool expert_;
    IpFamily family_ = IpFamily::ipv4;
    bool withoutInternet_ = false;
    bool allEmpty_ = true;
    MetricValues metrics_;
    SubMetricValues subMetrics_;
    DnsMetricValues dns_;
    std::optional<DeviceInfoEnvironmentAttributes> wifi_;

    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    SegmentedButtonIpFamilyWidget* switch_ = nullptr;
    QWidget* unsaved_ = nullptr;
};

}  // namespace tavri
