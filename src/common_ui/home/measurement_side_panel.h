// common_ui/home/measurement_side_panel: the home screen's side panel on desktop widths: the lowest
// and highest values of a chosen period, the latest measurement with a link to the history.
// Both follow the store's watched queries, so a new measurement shows up by itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "common_ui/home/measurement_layout_screen.h"
#include "tavri_common/async/subscription.h"
#include "tavri_core/tavri_database_repository.h"
#include "tavri_design_system/calendar/calendar_picker.h"
#include "tavri_design_system/text/metrics.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/color_ref.h"

namespace tavri {

class MixinCalendar;

// The text of a metric's bounds, "min ∙ max", in the metric's default unit: bandwidths in
// Mbps ("0.500 ∙ 300"; an absent bound "—"), the others whole ("12 ∙ 88"; absent "-").
MetricValue formatMetricValue(Metrics metric, std::optional<double> minimum,
                              std::optional<double> maximum);

// A card of one metric: the icon and the title on top, the value and unit below, at the end.
class ExpandedMetricWidget final : public QWidget {
    Q_OBJECT

  public:
    ExpandedMetricWidget(const QString& title, const MetricValue& value,
                         std::optional<char32_t> icon, ColorRef color, QWidget* parent = nullptr);
    QString valueText() const;
};

// The bounds of each metric over the period, following the store's statistics.
class MinMaxCard final : public QWidget {
    Q_OBJECT

  public:
    MinMaxCard(const TavriDatabaseRepository& repository, DateTime first, DateTime last,
               QWidget* parent = nullptr);

    // True once the store answered that the period has no measurement.
    bool showsEmptyState() const { return empty_; }
    // The value texts shown, download, upload, rtt, jitter, loss; empty in the empty state.
    QStringList values() const { return values_; }

  signals:
    void statisticsArrived();

  private:
    void show(const std::optional<TavriMeasurementStats>& stats);
    void clear();

    bool empty_ = false;  // until the first answer
    QStringList values_;
    Subscription subscription_;
};

// "Mínimo e máximo" with the period header, over the bounds of that period.
class ValuesMinMaxCard final : public QWidget {
    Q_OBJECT

  public:
    static QString title();

    ValuesMinMaxCard(const TavriDatabaseRepository& repository, QWidget* parent = nullptr);
    ~ValuesMinMaxCard() override;

    MixinCalendar* calendar() const { return calendar_; }
    MinMaxCard* bounds() const { return bounds_; }

  private:
    void rebuild();

    const TavriDatabaseRepository& repository_;
    MixinCalendar* calendar_;
    QWidget* header_ = nullptr;
    QWidget* boundsCard_ = nullptr;
    MinMaxCard* bounds_ = nullptr;
};

class HeaderLastMeasurement final : public TavriText {
    Q_OBJECT

  public:
    explicit HeaderLastMeasurement(QWidget* parent = nullptr);
};

// The link to the history under the latest measurement.
class VejaMaisWidget final : public QWidget {
    Q_OBJECT

  public:
    explicit VejaMaisWidget(std::function<void()> onOpenHistory, QWidget* parent = nullptr);
};

class MeasurementListScreen;

class LastMeasurement final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kListHeight = 250;

    LastMeasurement(const TavriDatabaseRepository& repository, OpenReport onOpenReport,
                    std::function<void()> onOpenHistory, QWidget* parent = nullptr);

    MeasurementListScreen* list() const { return list_; }

  private:
    MeasurementListScreen* list_;
};

}  // namespace tavri
