// common_ui/history/graph_screen: the history's "Gráficos" tab: the download, upload and latency
// charts of the selected place over the period, or what stands in their place.
#pragma once

#include "common_ui/history/history_graphs.h"
#include "tavri_common/async/subscription.h"
#include "tavri_design_system/calendar/calendar_picker.h"
#include "tavri_design_system/controls/general_controls.h"

#include <QWidget>

#include <optional>
#include <string>

class QScrollArea;
class QStackedLayout;

namespace tavri {

class GraphWidget;
class TavriDatabaseRepository;
class TavriText;

// "Gráficos" with `text` and the charts icon.
class EmptyGraphs : public EmptyStateWidget {
    Q_OBJECT
  public:
    explicit EmptyGraphs(const QString& text, QWidget* parent = nullptr);
};

// A turning arc: the tab's progress indicator while the first result is on its way.
class BusyIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit BusyIndicator(int size = 24, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    int size_;
    int angle_ = 0;
    int timer_ = 0;
};

class GraphScreen : public QWidget {
    Q_OBJECT

  public:
    enum class State { noPlace, loading, error, empty, charts };

    // Follows the place's measurements of the period through `repository` (none: no stream).
    // Without a place it asks for one and queries nothing. With `fromFirstMeasurement` (the
    // whole history, which starts in 1970) the buckets start at the earliest measurement.
    GraphScreen(const TavriDatabaseRepository* repository, std::optional<std::string> placeKey,
                Period dates, bool fromFirstMeasurement = false, QWidget* parent = nullptr);

    State state() const { return state_; }
    // The table of the latest list (empty before one arrived).
    const GraphBucketTable& table() const { return table_; }
    GraphIntervalType interval() const { return interval_; }
    // The message of the state shown instead of the charts (null while the charts show).
    EmptyGraphs* emptyState() const { return empty_; }
    TavriText* loadingText() const { return loadingText_; }
    // The three charts, in order (empty unless the charts show).
    QList<GraphWidget*> charts() const;

  signals:
    // A list arrived from the stream, before anything is built from it.
    void listArrived(int rows);
    // The charts of a list are built.
    void chartsBuilt();

  private:
    void showState(State state, const QString& message = {});
    void showMeasurements(const MeasurementList& rows);

    Period dates_;
    bool fromFirstMeasurement_;
    GraphIntervalType interval_ = GraphIntervalType::monthly;
    State state_ = State::noPlace;
    GraphBucketTable table_;
    QStackedLayout* stack_;
    QWidget* loading_;
    TavriText* loadingText_ = nullptr;
    EmptyGraphs* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    Subscription subscription_;
};

}  // namespace tavri
