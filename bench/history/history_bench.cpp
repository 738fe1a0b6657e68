// Opens the history page offscreen over stores of 10,000 and 50,000 realistic measurements and
// sets what the page costs beside the store's own query for the whole history, measured in
// the same run: the time from the list's arrival to its first painted frame, the time from a
// place's list arriving to its charts painted (for the whole history, one bucket a month
// since 1970), and the row widgets the list made for 100, 10,000 and 50,000 rows.
//
// The page's targets hold from 50,000 rows on; smaller stores print their ratios as figures. A
// figure that could not be measured ends the bench with its reason.
//
// Usage: history_bench [measurements...] (default: 10000 50000)

#include "bench_measurements.h"
#include "common_ui/history/graph_screen.h"
#include "common_ui/history/historico_layout_screen.h"
#include "common_ui/history/measurement_list_screen.h"
#include "tavri_common/number.h"
#include "tavri_common/shutdown.h"
#include "tavri_core/tavri_database_repository.h"
#include "tavri_database/tavri_database.h"
#include "tavri_database/tavri_measurement_dao.h"
#include "tavri_database/tavri_measurement_group_label_dao.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_design_system/setup/design_system.h"
#include "tavri_design_system/tokens/motion.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

double millisBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string ms(double value) {
    return tavri::number::fixedText(value, 1) + " ms";
}

// From this many rows on, a ratio above the target fails the bench; below it, the ratio is only
// printed.
constexpr int kJudgedRows = 50000;
// The largest share of the query's time that a paint may take: beside a query of 200 ms, up to 30
// ms.
constexpr double kTargetRatio = 0.15;

// Takes a copy, since sorting would reorder the caller's figures. Three values give index 1, the
// middle one; an even number gives the upper of the two in the middle.
double median(std::vector<double> values) {
    if (values.empty())
        throw std::logic_error("a median of no figures");
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Spins the loop until `done` holds; throws naming `what` after `limit`.
void spinUntil(const std::function<bool()>& done, const char* what,
               std::chrono::seconds limit = std::chrono::seconds(300)) {
    // The limit is checked between passes of the loop, so one long event handler can overrun it
    // before the throw.
    const auto deadline = SteadyClock::now() + limit;
    while (!done()) {
        if (SteadyClock::now() > deadline)
            throw std::runtime_error(std::string(what) + " did not happen within " +
                                     std::to_string(limit.count()) + " s");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Runs a store task to its end from ordinary code, by spinning the event loop until the task has
// left a value or an exception. An exception is thrown again here, in the caller.
template <typename T>
T await(QCoro::Task<T> task) {
    // An optional, so that T needs no default constructor and an unfinished task can be told from
    // one that returned zero.
    std::optional<T> result;
    std::exception_ptr error;
    // The lambda captures nothing: its parameters live in the coroutine's own frame, while
    // captures would vanish with the temporary closure at the end of this statement.
    auto driver = [](QCoro::Task<T> t, std::optional<T>* out,
                     std::exception_ptr* failure) -> QCoro::Task<void> {
        try {
            out->emplace(co_await t);
        } catch (...) {
            *failure = std::current_exception();
        }
    }(std::move(task), &result, &error);
    spinUntil([&] { return result.has_value() || error; }, "a store task's end");
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

// The moment the window next finishes painting and flushing a frame.
class FramePainted : public QObject {
  public:
    // The window is not owned and must outlive this object, whose destructor still calls it.
    explicit FramePainted(QWidget* window) : window_(window) { window_->installEventFilter(this); }
    ~FramePainted() override { window_->removeEventFilter(this); }
    // Drops the last time as well, so that painted() stays empty until a frame asked for after
    // this call is out.
    void arm() {
        armed_ = true;
        painted_.reset();
    }
    const std::optional<SteadyClock::time_point>& painted() const { return painted_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // UpdateRequest is the event on which a top-level widget repaints what is dirty and
        // flushes it. Only the first one after arm() is timed; later ones pass through untouched.
        if (watched == window_ && armed_ && event->type() == QEvent::UpdateRequest) {
            armed_ = false;
            // Without this, sending the event again would come straight back to this filter.
            window_->removeEventFilter(this);
            // sendEvent returns only after the window has handled the event, so the time taken
            // next includes the painting.
            QCoreApplication::sendEvent(window_, event);
            painted_ = SteadyClock::now();
            window_->installEventFilter(this);
            // The window has already had the event; returning false would deliver it a second
            // time.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget* window_;
    bool armed_ = false;
    std::optional<SteadyClock::time_point> painted_;
};

// The repository is built over the database and is declared after it, so that it is also destroyed
// first.
struct Store {
    std::filesystem::path dir;
    std::unique_ptr<tavri::TavriDatabase> db;
    std::unique_ptr<tavri::TavriDatabaseRepository> repository;
};

// Creates a database of `count` measurements in a folder of its own under `root`. Rows go in by
// batches, each awaited before the next, so the store is complete on return.
Store fill(const std::filesystem::path& root, int count) {
    Store store;
    store.dir = root / ("rows_" + std::to_string(count));
    std::filesystem::create_directories(store.dir);
    tavri::TavriDatabaseOptions options;
    options.databasePath = store.dir / "tavri_db.sqlite";
    options.workerName = "bench/history/" + std::to_string(count);
    store.db = std::make_unique<tavri::TavriDatabase>(options);
    // One transaction for each 2,000 rows: 50,000 rows take 25, while a store of 100 fits in a
    // single short one.
    constexpr int kBatch = 2000;
    for (int first = 0; first < count; first += kBatch) {
        const int last = std::min(count, first + kBatch);
        await(store.db->transaction([first, last](tavri::sql::Connection& c) {
            for (int i = first; i < last; ++i) {
                // Each row has its own generator, seeded from its index alone, so row 7 starts
                // from the same seed whatever the size of the store. The unsigned product wraps,
                // which is well defined.
                std::mt19937 random(static_cast<unsigned>(i) * 2654435761u + 19);
                tavri::TavriMeasurementDao::saveMeasurementToDatabase(
                    c, tavri::bench::makeMeasurement(random, i));
            }
            // await needs a value to hold, so the transaction returns a dummy one.
            return 0;
        }));
    }
    store.repository = std::make_unique<tavri::TavriDatabaseRepository>(*store.db);
    return store;
}

// The order matters: the repository refers to the database and goes first, then the database is
// closed, and only then destroyed. The pointer is passed as a parameter so that it lives in the
// coroutine's frame.
void close(Store& store) {
    store.repository.reset();
    await([](tavri::TavriDatabase* db) -> QCoro::Task<int> {
        co_await db->close();
        co_return 0;
    }(store.db.get()));
    store.db.reset();
}

// The store's own time from subscribing to the whole history's first list.
double queryMillis(const Store& store, const tavri::Period& period, size_t& rows) {
    // The callback writes to this flag and to `rows` by reference; the subscription is a local too
    // and is held until the list has come.
    bool got = false;
    const auto start = SteadyClock::now();
    auto subscription =
        store.repository->getMeasurementsFromDatabaseByDate(period.front(), period.back())
            .listen([&](const tavri::MeasurementList& list) {
                rows = list.size();
                got = true;
            });
    spinUntil([&] { return got; }, "the whole history's list");
    return millisBetween(start, SteadyClock::now());
}

// Times are in milliseconds; placeRows is the size of the list behind the charts.
struct PageFigures {
    double listPaint = 0;
    double chartsPaint = 0;
    int listWidgets = 0;
    size_t placeRows = 0;
};

// Counts descendants at every depth, not just direct children, and leaves out the widget itself.
int widgetsUnder(QWidget* widget) {
    return int(widget->findChildren<QWidget*>().size());
}

// Opens a fresh page and times its two views in turn: first the list, then the charts of the
// busiest place. Both times start when the data reaches the screen, so the query is not part of
// them.
PageFigures openPage(const Store& store) {
    PageFigures figures;
    QWidget window;
    tavri::TavriColors::install(&window, tavri::lightColors());
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    tavri::HistoricoOptions options;
    options.repository = store.repository.get();
    options.tiles =
        tavri::map::MapTileSettings{std::nullopt, "", "org.example.bench", store.dir / "tiles"};
    auto* page = new tavri::HistoricoLayoutScreen({}, options);
    layout->addWidget(page);
    window.resize(1400, 900);
    // Declared after the window, so it is destroyed before it and can still remove its filter.
    FramePainted frame(&window);

    std::optional<SteadyClock::time_point> arrived;
    window.show();
    auto& state = page->state();
    // Connected before the loop is spun below. Arming on arrival rules out frames painted while
    // the page was still empty.
    QObject::connect(state.list(), &tavri::MeasurementListScreen::listArrived, [&](int) {
        arrived = SteadyClock::now();
        frame.arm();
    });
    spinUntil([&] { return frame.painted().has_value(); }, "the list's first painted frame");
    figures.listPaint = millisBetween(*arrived, *frame.painted());
    figures.listWidgets = widgetsUnder(state.list()->list());

    // The charts of the place with the most measurements, for the whole history.
    const auto labels = await(store.db->run([](tavri::sql::Connection& c) {
        return tavri::TavriMeasurementGroupLabelDao::getAllMeasurementGroupLabel(c);
    }));
    if (labels.empty())
        throw std::runtime_error("the store has no places to chart");
    // Stays the choice if no place has any rows.
    std::string place = labels.front().groupGeohash;
    size_t best = 0;
    // Each place is queried in full to find the one with the most rows. This happens before the
    // charts are asked for, so it adds nothing to their time.
    for (const auto& label : labels) {
        const tavri::Period all = tavri::defaultPeriod(tavri::CalendarOptionsType::todas);
        size_t rows = 0;
        bool got = false;
        auto subscription =
            store.repository
                ->getNearbyMeasurementsByDate(all.front(), all.back(), label.groupGeohash)
                .listen([&](const tavri::MeasurementList& list) {
                    rows = list.size();
                    got = true;
                });
        spinUntil([&] { return got; }, "a place's list");
        // Strictly greater, so the first of several equal places is kept.
        if (rows > best) {
            best = rows;
            place = label.groupGeohash;
        }
    }
    figures.placeRows = best;
    state.tabController()->animateTo(1);
    state.onChangeMarker(place);
    // Clears the list's arrival time, so that the wait below cannot end on it.
    arrived.reset();
    QObject::connect(state.graphs(), &tavri::GraphScreen::listArrived,
                     [&](int) { arrived = SteadyClock::now(); });
    // Armed when the charts are built, not when their data arrives: a frame painted in between
    // would not show them yet.
    QObject::connect(state.graphs(), &tavri::GraphScreen::chartsBuilt, [&] { frame.arm(); });
    // The list's frame time may still be held here, so a frame counts only if it is later than the
    // charts' data. With data at 500 ms, a frame of 300 ms is passed over and one of 540 ms gives
    // 40.
    spinUntil([&] { return arrived && frame.painted() && *frame.painted() > *arrived; },
              "the charts' first painted frame");
    figures.chartsPaint = millisBetween(*arrived, *frame.painted());
    return figures;
}

// The row widgets a list shows for `count` stored rows.
int listWidgetsFor(const Store& store) {
    QWidget window;
    tavri::TavriColors::install(&window, tavri::lightColors());
    auto* layout = new QVBoxLayout(&window);
    const tavri::Period all = tavri::defaultPeriod(tavri::CalendarOptionsType::todas);
    auto* list = new tavri::MeasurementListScreen(
        store.repository->getMeasurementsFromDatabaseByDate(all.front(), all.back()), all,
        tavri::CalendarOptionsType::todas, false, {});
    layout->addWidget(list);
    window.resize(900, 900);
    window.show();
    bool got = false;
    // Connected before the loop runs again, so that an arrival it delivers is noticed.
    QObject::connect(list, &tavri::MeasurementListScreen::listArrived, [&](int) { got = true; });
    spinUntil([&] { return got; }, "the list's rows");
    // Two passes before counting: the first handles events already posted, the second those that
    // the first one caused.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return widgetsUnder(list->list());
}

// Reads the sizes to measure; none: the defaults. Empty on a wrong argument.
std::optional<std::vector<int>> parseSizes(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool digits = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        // Nine digits at most keep the number within an int (999999999 is below 2147483647), so
        // atoi cannot overflow. "0", "-5" and "1e4" are all refused.
        if (!digits || arg.size() > 9 || std::atoi(arg.c_str()) < 1)
            return std::nullopt;
        sizes.push_back(std::atoi(arg.c_str()));
    }
    if (sizes.empty())
        sizes = {10000, kJudgedRows};
    return sizes;
}

// Measures every size and prints its figures; returns the targets that were missed.
std::vector<std::string> measure(const std::filesystem::path& root, const std::vector<int>& sizes) {
    std::vector<std::string> missed;
    // Pairs of row count and widget count, one for each store, starting with the store of 100 rows
    // that serves as the small end of the comparison.
    std::vector<std::pair<int, int>> widgetCounts;
    {
        Store small = fill(root, 100);
        widgetCounts.emplace_back(100, listWidgetsFor(small));
        close(small);
    }
    for (int count : sizes) {
        const auto filling = SteadyClock::now();
        Store store = fill(root, count);
        std::printf("%d measurements stored in %s\n", count,
                    ms(millisBetween(filling, SteadyClock::now())).c_str());
        const tavri::Period all = tavri::defaultPeriod(tavri::CalendarOptionsType::todas);
        std::vector<double> queries, lists, charts;
        size_t rows = 0;
        PageFigures figures;
        // Query and page are measured in turns, so a machine that slows down midway affects both
        // sides of the ratio. Each round opens a new page on the same store.
        for (int round = 0; round < 3; ++round) {
            queries.push_back(queryMillis(store, all, rows));
            figures = openPage(store);
            lists.push_back(figures.listPaint);
            charts.push_back(figures.chartsPaint);
        }
        const double query = median(queries);
        // Both ratios divide by this time. Written as a negation, the test would also catch a NaN.
        if (!(query > 0))
            throw std::runtime_error("the store's query of " + std::to_string(count) +
                                     " rows took no measurable time");
        // With a query of 200 ms, a median paint of 25 ms gives 0.125 and meets the target, while
        // 40 ms gives 0.2 and misses it.
        const double list = median(lists) / query;
        const double chart = median(charts) / query;
        widgetCounts.emplace_back(count, listWidgetsFor(store));
        const bool judged = count >= kJudgedRows;
        const std::string target = judged ? "target <= " + tavri::number::fixedText(kTargetRatio, 2)
                                          : "judged from " + std::to_string(kJudgedRows) + " rows";
        std::printf("  store query of the whole history (%zu rows): %s\n", rows, ms(query).c_str());
        std::printf("  list: arrival to first painted frame: %s (%.3f x query, %s)\n",
                    ms(median(lists)).c_str(), list, target.c_str());
        std::printf("  charts of a place (%zu rows, monthly since 1970): %s (%.3f x query, %s)\n",
                    figures.placeRows, ms(median(charts)).c_str(), chart, target.c_str());
        const std::string at = " at " + std::to_string(count) + " rows ";
        if (judged && list > kTargetRatio)
            missed.push_back("the list's first frame" + at + tavri::number::fixedText(list, 3) +
                             " x query (<= " + tavri::number::fixedText(kTargetRatio, 2) + ")");
        if (judged && chart > kTargetRatio)
            missed.push_back("a place's charts" + at + tavri::number::fixedText(chart, 3) +
                             " x query (<= " + tavri::number::fixedText(kTargetRatio, 2) + ")");
        close(store);
    }
    // The first entry always exists, since the store of 100 rows was added before the loop. The
    // spread is checked for all sizes, including those too small for the paint targets: with 60 as
    // the fewest, 65 passes and 67 is a miss.
    int fewest = widgetCounts.front().second;
    int most = fewest;
    for (const auto& [count, widgets] : widgetCounts) {
        std::printf("list widgets for %d rows: %d\n", count, widgets);
        fewest = std::min(fewest, widgets);
        most = std::max(most, widgets);
    }
    // A list that makes its rows as they scroll in costs a screenful whatever the history holds.
    if (most > fewest * 1.1)
        missed.push_back("list widgets from " + std::to_string(fewest) + " to " +
                         std::to_string(most) + " (within 10 %)");
    return missed;
}

}  // namespace

// Exits with 0 when the targets are met, 1 when one is missed or a figure could not be measured,
// and 2 on wrong arguments.
int main(int argc, char** argv) {
    const std::string usage = "usage: history_bench [measurements...] (default: 10000 50000)\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    // Read before QApplication sees the arguments, so Qt's own options are refused like any other
    // text that is not a number.
    const auto sizes = parseSizes(argc, argv);
    if (!sizes) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    // Has to be set before QApplication is constructed, which is when Qt picks its platform. A
    // platform named by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tavri::initialiseDesignSystem(app);
    tavri::Motion::setScale(0);

    // The process id keeps runs at the same time out of each other's folders.
    const auto root = std::filesystem::temp_directory_path() /
                      ("tavri_history_bench_" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(root);
    std::vector<std::string> missed;
    std::string failure;
    // A failure is only noted here, so that the folder is removed and the shutdown runs before it
    // is reported.
    try {
        missed = measure(root, *sizes);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // With an error code, remove_all reports a failed deletion there instead of throwing; leftover
    // files do not change the result.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    tavri::shutdownProcess(std::chrono::seconds(5));
    if (!failure.empty()) {
        std::fprintf(stderr, "history_bench: a figure could not be measured: %s\n",
                     failure.c_str());
        return 1;
    }
    if (missed.empty()) {
        std::printf("history targets met\n");
        return 0;
    }
    std::printf("history targets NOT met:");
    for (size_t i = 0; i < missed.size(); ++i)
        std::printf("%s %s", i == 0 ? "" : ";", missed[i].c_str());
    std::printf("\n");
    return 1;
}
