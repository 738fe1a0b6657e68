// common_ui/history/measurement_list_screen: the stored measurements of a period, newest first,
// each row opening its report, the empty state when there are none, or an error state with a retry
// when the store could not give them. The history page and the home panel's latest-measurement card
// show it.
#pragma once

#include "tavri_database/query_stream.h"
#include "tavri_database/stored_records.h"
#include "tavri_design_system/calendar/calendar_picker.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/tokens/color_ref.h"

#include <QAbstractScrollArea>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;

namespace tavri {

class ResultCard;
class TavriButton;

using MeasurementList = std::vector<TavriMeasurementEntity>;
using MeasurementStream = store::QueryStream<MeasurementList>;
using OpenMeasurement = std::function<void(const TavriMeasurementEntity&)>;

// The empty list's subtitle: whether a place is chosen and whether the period is the whole
// history (no dates, or the `todas` preset).
QString measurementListEmptyStateSubtitle(bool placeFilterSet, const Period& dates,
                                          CalendarOptionsType preset);

// "Histórico de medições" with the subtitle and the history icon.
class EmptyLastMeasurement : public EmptyStateWidget {
    Q_OBJECT
  public:
    explicit EmptyLastMeasurement(const QString& subtitle, QWidget* parent = nullptr);
};

// What the list shows when the store could not give it: the failure is not an empty
// history. "Tentar novamente" runs the query again.
class MeasurementListErrorState : public EmptyStateWidget {
    Q_OBJECT
  public:
    explicit MeasurementListErrorState(std::function<void()> retry, QWidget* parent = nullptr);
    TavriButton* retryButton() const { return retry_; }

  private:
    TavriButton* retry_;
};

// One row: the measurement's result card, with room around it for the focus ring that the
// list's current row shows while the list has focus. A click opens it.
class MeasurementRow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kFocusMargin = 3;
    MeasurementRow(ColorRef color, const TavriMeasurementEntity& measurement, int index,
                   QWidget* parent = nullptr);
    ResultCard* card() const { return card_; }
    int index() const { return index_; }
    void setFocusRing(bool shown);
    bool focusRing() const { return ring_; }

  signals:
    void clicked(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    ResultCard* card_;
    int index_;
    bool ring_ = false;
};

// A scrolling list in which only the rows in view exist as widgets: they are made as they
// scroll in and deleted as they leave, so a long history costs what a screenful costs.
// Rows are the cards stretched to the list's width, 16 apart. The list takes focus and keeps
// a current row: the arrow keys move it, Enter or Space opens it.
class MeasurementRows : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr int kDivider = 16;

    explicit MeasurementRows(ColorRef color, OpenMeasurement onTap, QWidget* parent = nullptr);

    void setRows(MeasurementList rows);
    // Keeps `list` itself: a whole history is shown without a copy.
    void setRows(std::shared_ptr<const MeasurementList> list);
    const MeasurementList& rows() const { return *rows_; }
    // The row widgets that exist now.
    int liveRowCount() const { return int(live_.size()); }
    // Row `index`'s widget, null when it is not in view.
    MeasurementRow* rowWidget(int index) const;
    // Where row `index` lies in the list's content, without scrolling.
    QRect rowRect(int index) const;
    void scrollToRow(int index);
    // Makes row `index` the current one and scrolls it into view.
    void setCurrentRow(int index);
    int currentRow() const { return currentRow_; }
    void open(int index);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void measure();
    void updateScrollRange();
    void layoutRows();
    int rowHeight(int index) const;
    int cardHeight(bool noInternet, int cardWidth);
    void updateRing();

    ColorRef color_;
    OpenMeasurement onTap_;
    std::shared_ptr<const MeasurementList> rows_ = std::make_shared<const MeasurementList>();
    std::vector<char> noInternet_;
    std::vector<int> offsets_;  // top of each row, then the content's height
    std::map<int, MeasurementRow*> live_;
    int measuredWidth_ = -1;
    int heights_[2] = {0, 0};
    int currentRow_ = 0;
};

class MeasurementListScreen : public QWidget {
    Q_OBJECT
  public:
    // `dates` and `preset` only choose the empty state's subtitle. Without `color` the rows
    // are in the theme's card colour.
    MeasurementListScreen(const MeasurementStream& stream, Period dates, CalendarOptionsType preset,
                          bool placeFilterSet, OpenMeasurement onTap,
                          std::optional<ColorRef> color = std::nullopt, QWidget* parent = nullptr);

    bool showsEmptyState() const;
    bool showsErrorState() const;
    EmptyLastMeasurement* emptyState() const { return empty_; }
    MeasurementListErrorState* errorState() const { return error_; }
    MeasurementRows* list() const { return list_; }

  signals:
    // A list arrived from the stream (before it is shown).
    void listArrived(int rows);

  private:
    // Runs the query (again) and follows the store's changes.
    void listen();
    void showList(const std::shared_ptr<const MeasurementList>& rows);
    void showEmpty();
    void showError(const std::exception_ptr& error);

    MeasurementStream stream_;
    QStackedLayout* stack_;
    EmptyLastMeasurement* empty_;
    MeasurementListErrorState* error_;
    MeasurementRows* list_;
    Subscription subscription_;
};

}  // namespace tavri
