// common_ui/report/desempenho_screen: how a measurement does for typical activities (the report's
// "Avaliação" tab), the page that explains the rules per activity, and the FAQ about why the
// reference values are low.
#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include "common_ui/report/performance_mixin.h"
#include "common_ui/widgets/card_item.h"
#include "tavri_database/stored_records.h"
#include "tavri_design_system/tokens/color_ref.h"

class QVBoxLayout;

namespace tavri {

class CellPerformance;
class ExpandablePanelList;
class MetricGauge;
class SpannedText;
class TavriSegmentedButton;
class TavriTabBar;
class TavriText;
struct TavriTabEntry;

// "Qualidade do vídeo" with HD and 4K, 119 wide.
class SegmentedButtonVideoQualityWidget final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 119;

    SegmentedButtonVideoQualityWidget(std::function<void(VideoQuality)> onSelected,
                                      std::optional<VideoQuality> current,
                                      QWidget* parent = nullptr);
    TavriSegmentedButton* button() const { return button_; }

  private:
    TavriSegmentedButton* button_;
};

// Three numbered answers, the first open.
class FaqDesempenho final : public QWidget {
    Q_OBJECT

  public:
    explicit FaqDesempenho(QWidget* parent = nullptr);
    static const std::vector<CardItem>& items();
    const QList<ExpandablePanelList*>& panels() const { return panels_; }

  private:
    QList<ExpandablePanelList*> panels_;
};

// The activity a tab entry names; none for a name that is no activity.
std::optional<ActivitiesPerformance> activityOfTab(const TavriTabEntry& entry);

class DesempenhoScreen final : public QWidget, public PerformanceMixin {
    Q_OBJECT

  public:
    DesempenhoScreen(std::optional<TavriMeasurementEntity> measurement,
                     std::optional<ColorRef> cardColour, QWidget* parent = nullptr);

    void onActivitySelected(ActivitiesPerformance activity);
    void onVideoQualitySelected(VideoQuality quality);
    // The metric cards of the activity, one gauge each.
    QWidget* buildPerformanceWidget(ActivitiesPerformance activity);
    // Opens "Sobre os valores": a bottom sheet on MOBILE, else the modal.
    void openFaq();

    ActivitiesPerformance activity() const { return activity_; }
    std::optional<VideoQuality> videoQuality() const { return quality_; }
    Performance verdict() const { return verdict_; }
    const MetricValues& metricValues() const { return values_; }

    TavriTabBar* activityBar() const { return tabs_; }
    // The intro paragraph, whose last part is the link to the FAQ.
    SpannedText* intro() const { return link_; }
    // Null without a quality to choose.
    SegmentedButtonVideoQualityWidget* qualitySwitch() const { return switch_; }
    CellPerformance* verdictCell() const { return cell_; }
    QList<MetricGauge*> gauges() const;

  private:
    void rebuild();

    ColorRef colour() const;

    std::optional<ColorRef> cardColour_;
    ActivitiesPerformance activity_ = ActivitiesPerformance::streaming;
    std::optional<VideoQuality> quality_;
    MetricValues values_;
    Performance verdict_ = Performance::empty;

    QVBoxLayout* lower_;
    QWidget* body_ = nullptr;
    QWidget* gap_;
    TavriTabBar* tabs_;
    SpannedText* link_;
    SegmentedButtonVideoQualityWidget* switch_ = nullptr;
    CellPerformance* cell_ = nullptr;
};

// One class card: its label on the class colour, the verdict text, the thresholds.
class PerformanceThresholdCard final : public QWidget {
    Q_OBJECT

  public:
    PerformanceThresholdCard(Performance performance, const QString& verdict,
                             const std::vector<std::pair<Metrics, QString>>& labels,
                             QWidget* parent = nullptr);
    Performance performance() const { return performance_; }
    QString title() const;
    // "title value" per threshold row.
    QStringList rows() const;

  private:
    Performance performance_;
    TavriText* title_;
    QStringList rows_;
};

// The evaluation method page: per activity the verdict of every class and its thresholds.
class AvaliacaoScreen final : public QWidget, public PerformanceMixin {
    Q_OBJECT

  public:
    static constexpr int kNoteMinWidth = 371;
    static constexpr int kNoteMaxHeight = 220;

    explicit AvaliacaoScreen(QWidget* appBar = nullptr, QWidget* parent = nullptr);

    void onActivitySelected(ActivitiesPerformance activity);
    void onVideoQualitySelected(VideoQuality quality);
    // The class cards, "Bom" to "Ruim".
    QWidget* buildPerformanceThresholdWidget();

    // The note's text now.
    static QString noteText(std::optional<VideoQuality> quality);

    ActivitiesPerformance activity() const { return activity_; }
    std::optional<VideoQuality> videoQuality() const { return quality_; }
    QWidget* appBar() const { return appBar_; }
    TavriTabBar* activityBar() const { return tabs_; }
    SegmentedButtonVideoQualityWidget* qualitySwitch() const { return switch_; }
    QList<PerformanceThresholdCard*> classCards() const;
    TavriText* note() const { return note_; }
    TavriText* description() const { return description_; }

  private:
    void rebuild();

    ActivitiesPerformance activity_ = ActivitiesPerformance::streaming;
    std::optional<VideoQuality> quality_;
    QWidget* appBar_;
    TavriTabBar* tabs_;
    QVBoxLayout* lower_;
    QWidget* body_ = nullptr;
    SegmentedButtonVideoQualityWidget* switch_ = nullptr;
    TavriText* description_ = nullptr;
    TavriText* note_ = nullptr;
};

}  // namespace tavri
