// The program's own costs beside a minimal Qt Widgets program's, measured in the same run, each
// process in the local lab with a fresh lab home: the time from exec to the window's first
// painted frame (median of 10 starts, offscreen and, where xvfb-run exists, on xcb under Xvfb),
// with the home screen's first frame after the start route navigates to it beside it; the
// resident memory once the home screen has settled for 5 s; its growth over 20 runs in one
// process, judged once each run's report has shown and printed at its Completed state too; and
// how late a 5 ms timer on the UI thread runs on the idle home screen and in each phase of a
// measurement. Prints the load average at the start and the end, and ends with one line of the
// ratios and targets. A figure that could not be measured ends the bench with its reason and
// status 1.
//
// Usage: app_bench [--starts N] [--runs N] [--no-xvfb]
//
// Started with APP_BENCH_ROLE set, this program is the program under its probes (harness.cpp).
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"
#include "probe.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "usage: app_bench [--starts N] [--runs N] [--no-xvfb]\n";
constexpr double kStartupTarget = 2.5;
constexpr double kMemoryTarget = 1.5;
constexpr double kGrowthTarget = 5;
constexpr double kLongestTarget = 16;
constexpr double kP99Target = 4;

struct Options {
    int starts = 10;
    int runs = 20;
    bool xvfb = true;
};

// A figure the bench needs and did not get; the bench ends with its reason.
struct Unmeasured : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool xvfbAvailable() {
    return std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
}

// The 1, 5 and 15 minute load averages, as uptime shows them.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen))
        return "unknown";
    return one + ", " + five + ", " + fifteen;
}

struct Child {
    bool ours = true;
    std::string platform = "offscreen";
    std::string role = "startup";
    int runs = 0;

    std::string name() const {
        return std::string(ours ? "ours" : "reference") + " (" + role + ", " + platform + ")";
    }
};

// A real number, the whole text of it, in the C locale's form.
double parseReal(const std::string& text, const std::string& what) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || !std::isfinite(value))
        throw Unmeasured(what + " is \"" + text + "\", not a number");
    return value;
}

struct Lateness {
    double longest = 0;
    double p99 = 0;
    int over16 = 0;
    int ticks = 0;
};

// The "key value" lines one child wrote; a key written more than once keeps each. Every reader
// throws Unmeasured naming the child and the key when the figure is not there.
class Results {
  public:
    Results(std::string child, std::multimap<std::string, std::string> values)
        : child_(std::move(child)), values_(std::move(values)) {}

    const std::string& text(const std::string& key) const {
        const auto found = values_.find(key);
        if (found == values_.end())
            throw Unmeasured(child_ + " wrote no " + key);
        return found->second;
    }
    double number(const std::string& key) const { return parseReal(text(key), what(key)); }
    std::vector<std::string> all(const std::string& key) const {
        std::vector<std::string> out;
        const auto [first, last] = values_.equal_range(key);
        for (auto entry = first; entry != last; ++entry)
            out.push_back(entry->second);
        return out;
    }
    Lateness lateness(const std::string& key) const {
        std::istringstream in(text(key));
        std::string longest, p99;
        Lateness out;
        if (!(in >> longest >> p99 >> out.over16 >> out.ticks))
            throw Unmeasured(what(key) + " is \"" + text(key) + "\", not four figures");
        out.longest = parseReal(longest, what(key));
        out.p99 = parseReal(p99, what(key));
        if (out.ticks == 0)
            throw Unmeasured(what(key) + " counts no ticks of the timer");
        return out;
    }

  private:
    std::string what(const std::string& key) const { return child_ + "'s " + key; }

    std::string child_;
    std::multimap<std::string, std::string> values_;
};

// Runs one child to its end and reads what it wrote; its own output goes to a log file kept
// only when it fails, which throws Unmeasured with the reason.
Results runChild(const Child& child, const fs::path& self) {
    std::string pattern = (fs::temp_directory_path() / "app_bench.XXXXXX").string();
    const char* folder = mkdtemp(pattern.data());
    if (folder == nullptr)
        throw Unmeasured("no temporary folder for " + child.name());
    const fs::path dir(folder);
    const fs::path out = dir / "results.txt";
    const fs::path log = dir / "output.txt";
    std::string command = "env APP_BENCH_ROLE=" + child.role +
                          " APP_BENCH_OUT=" + quoted(out.string()) +
                          " QT_QPA_PLATFORM=" + child.platform;
    if (child.runs > 0)
        command += " APP_BENCH_RUNS=" + std::to_string(child.runs);
    command += " timeout 3600 ";
    if (child.platform == "xcb")
        command += "xvfb-run -a -s '-screen 0 1920x1080x24' ";
    if (child.ours)
        command += quoted(APP_BENCH_LAB) + " --home " + quoted((dir / "lab-home").string()) +
                   " -- " + quoted(self.string());
    else
        command += quoted(APP_BENCH_REFERENCE);
    command += " >" + quoted(log.string()) + " 2>&1";
    const int status = std::system(command.c_str());

    std::multimap<std::string, std::string> values;
    std::ifstream in(out);
    std::string key;
    std::string value;
    while (in >> key && std::getline(in >> std::ws, value))
        values.emplace(key, value);
    const auto error = values.find("error");
    const bool failed = error != values.end() || values.count("loop_to_frame_ms") == 0 ||
                        (status != 0 && child.role != "startup");
    fs::remove(out);
    if (failed) {
        std::string reason = child.name() + " failed with status " + std::to_string(status);
        if (error != values.end())
            reason += ": " + error->second;
        else if (values.count("loop_to_frame_ms") == 0)
            reason += ", before its first frame";
        throw Unmeasured(reason + "; its output is kept in " + log.string());
    }
    // A start is timed once its first frame is out; how the program then ends is reported,
    // not hidden.
    if (status != 0)
        std::cout << "  (" << child.name() << " ended with status " << status
                  << " after its figures were written; its output is kept in " << log << ")"
                  << std::endl;
    else
        fs::remove_all(dir);
    return Results(child.name(), std::move(values));
}

double median(std::vector<double> values, const std::string& what) {
    if (values.empty())
        throw Unmeasured("no figures for " + what);
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// `ours` against `reference`; a reference that took nothing gives no ratio.
double ratio(double ours, double reference, const std::string& what) {
    if (!(reference > 0))
        throw Unmeasured("the reference's " + what + " is " + std::to_string(reference) +
                         ": no ratio");
    return ours / reference;
}

std::string fixed(double value, int decimals = 1) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The closing line's entries and the targets they missed.
struct Verdict {
    std::vector<std::string> ratios;
    std::vector<std::string> missed;

    void judge(const std::string& figure, double value, double target, const std::string& text) {
        ratios.push_back(text);
        if (!(value <= target))
            missed.push_back(figure);
    }
};

// The window's first painted frame against the reference's: the start route's hold that comes
// before the home screen is a fixed wait, not a cost, so home is timed from its navigation.
void measureStartup(const std::string& platform, const Options& options, const fs::path& self,
                    Verdict& verdict) {
    std::vector<double> window, reference, homeFromRoute, oursFromMain, referenceFromMain;
    for (int start = 1; start <= options.starts; ++start) {
        const Results mine = runChild({true, platform, "startup"}, self);
        const Results theirs = runChild({false, platform, "startup"}, self);
        window.push_back(mine.number("loop_to_window_frame_ms"));
        homeFromRoute.push_back(mine.number("home_route_to_frame_ms"));
        oursFromMain.push_back(mine.number("main_to_frame_ms"));
        reference.push_back(theirs.number("loop_to_frame_ms"));
        referenceFromMain.push_back(theirs.number("main_to_frame_ms"));
        std::cout << "  start " << start << ": ours window " << fixed(window.back()) << " ms, home "
                  << fixed(homeFromRoute.back())
                  << " ms after the navigation to it (home from main " << fixed(oursFromMain.back())
                  << " ms); reference " << fixed(reference.back()) << " ms (from main "
                  << fixed(referenceFromMain.back()) << ")" << std::endl;
    }
    const std::string what = "start-up " + platform;
    const double ours = median(window, what + " window");
    const double theirs = median(reference, what + " reference");
    const double home = median(homeFromRoute, what + " home");
    const double windowRatio = ratio(ours, theirs, what + " first frame");
    std::cout << what << ", exec to first painted frame, median of " << options.starts << ":\n"
              << "  reference window " << fixed(theirs) << " ms (from main "
              << fixed(median(referenceFromMain, what + " reference from main")) << " ms)\n"
              << "  ours, window " << fixed(ours) << " ms, ratio " << fixed(windowRatio, 2)
              << " (target <= " << fixed(kStartupTarget) << ")\n"
              << "  ours, home screen " << fixed(home)
              << " ms after the start route's navigation to it (home from main "
              << fixed(median(oursFromMain, what + " home from main"))
              << " ms, the start route's fixed hold included)" << std::endl;
    verdict.judge(what, windowRatio, kStartupTarget,
                  what + " window " + fixed(windowRatio, 2) + " (<= " + fixed(kStartupTarget) +
                      "), home " + fixed(home) + " ms after its navigation");
}

std::string latenessText(const Lateness& value) {
    return "longest " + fixed(value.longest) + " ms, p99 " + fixed(value.p99) + " ms, " +
           std::to_string(value.over16) + " over 16 ms of " + std::to_string(value.ticks);
}

// Each run's resident memory under `key`, in MB, by run.
std::map<int, double> runMemory(const Results& ours, int runs, const std::string& key) {
    std::map<int, double> memory;
    for (const std::string& entry : ours.all(key)) {
        std::istringstream in(entry);
        int run = 0;
        std::string kilobytes;
        if (!(in >> run >> kilobytes))
            throw Unmeasured("a " + key + " line is \"" + entry + "\", not a run and a figure");
        memory[run] = parseReal(kilobytes, "run " + std::to_string(run) + "'s memory") / 1024;
    }
    for (int run = 1; run <= runs; ++run)
        if (memory.count(run) == 0)
            throw Unmeasured("no memory figure for run " + std::to_string(run) + " of " +
                             std::to_string(runs));
    return memory;
}

void measureRuns(const std::string& platform, const Options& options, const fs::path& self,
                 Verdict& verdict) {
    const Results reference = runChild({false, platform, "idle"}, self);
    const Results ours = runChild({true, platform, "runs", options.runs}, self);

    const double idleOurs = ours.number("idle_rss_kb") / 1024;
    const double idleReference = reference.number("idle_rss_kb") / 1024;
    const double memoryRatio = ratio(idleOurs, idleReference, "idle memory");
    std::cout << "idle memory (" << platform << ", home settled 5 s): ours " << fixed(idleOurs)
              << " MB, reference " << fixed(idleReference) << " MB, ratio " << fixed(memoryRatio, 2)
              << " (target <= " << fixed(kMemoryTarget) << ")\n";
    const auto printRuns = [&](const std::map<int, double>& memory, const std::string& when) {
        std::cout << "memory " << when << " (reference idle " << fixed(idleReference) << " MB):";
        for (const auto& [run, megabytes] : memory)
            std::cout << " " << run << ": " << fixed(megabytes);
        std::cout << "\n";
    };
    const std::map<int, double> completed = runMemory(ours, options.runs, "run_rss_kb");
    printRuns(completed, "at each run's Completed state");
    const std::map<int, double> memory = runMemory(ours, options.runs, "run_settled_rss_kb");
    printRuns(memory, "once each run's report has shown for 2 s");
    std::cout << "widgets after each run's Completed state:";
    for (const std::string& entry : ours.all("run_widgets"))
        std::cout << " " << entry.substr(0, entry.find(' ')) << ": "
                  << entry.substr(entry.find(' ') + 1);
    std::cout << "\n";
    const double growth = memory.at(options.runs) - memory.at(2);
    std::cout << "growth from run 2 to run " << options.runs << ", report shown: " << fixed(growth)
              << " MB (target <= " << fixed(kGrowthTarget) << "); at the Completed state "
              << fixed(completed.at(options.runs) - completed.at(2)) << " MB\n";

    const Lateness referenceHome = reference.lateness("lateness_home");
    const Lateness home = ours.lateness("lateness_home");
    std::cout << "UI-thread lateness of a 5 ms timer (" << platform
              << "), reference idle: " << latenessText(referenceHome) << "\n";
    std::cout << "  idle home: " << latenessText(home) << "\n";
    double longest = home.longest;
    double p99 = home.p99;
    for (const char* phase : {"setup", "trains", "download", "upload", "finishing", "report"}) {
        const Lateness once = ours.lateness(std::string("lateness_first_") + phase);
        const Lateness all = ours.lateness(std::string("lateness_all_") + phase);
        std::cout << "  " << phase << ": first run " << latenessText(once) << "; all "
                  << options.runs << " runs " << latenessText(all) << "\n";
        longest = std::max({longest, once.longest, all.longest});
        p99 = std::max({p99, once.p99, all.p99});
    }
    verdict.judge("idle memory", memoryRatio, kMemoryTarget,
                  "idle memory " + fixed(memoryRatio, 2) + " (<= " + fixed(kMemoryTarget) + ")");
    verdict.judge("growth", growth, kGrowthTarget,
                  "growth " + fixed(growth) + " MB (<= " + fixed(kGrowthTarget) + ")");
    verdict.judge("longest lateness", longest, kLongestTarget,
                  "longest lateness " + fixed(longest) + " ms (<= " + fixed(kLongestTarget, 0) +
                      ", reference " + fixed(referenceHome.longest) + ")");
    verdict.judge("p99 lateness", p99, kP99Target,
                  "p99 " + fixed(p99) + " ms (<= " + fixed(kP99Target, 0) + ", reference " +
                      fixed(referenceHome.p99) + ")");
}

// Nothing when the arguments cannot be read.
std::optional<Options> readOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto count = [&](int least) -> std::optional<int> {
            if (i + 1 >= args.size())
                return std::nullopt;
            const std::string& text = args[++i];
            int value = 0;
            const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || at != text.data() + text.size() || value < least)
                return std::nullopt;
            return value;
        };
        if (args[i] == "--starts" || args[i] == "--runs") {
            const bool starts = args[i] == "--starts";
            const auto value = count(starts ? 1 : 2);
            if (!value)
                return std::nullopt;
            (starts ? options.starts : options.runs) = *value;
        } else if (args[i] == "--no-xvfb") {
            options.xvfb = false;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    if (!tavri::bench::role().empty())
        return tavri::bench::runProgramUnderProbe(argc, argv);

    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage << "  --starts N  starts of each program per platform (default 10)\n"
                  << "  --runs N    measurements in one process, at least 2 (default 20)\n"
                  << "  --no-xvfb   measure offscreen only, even where xvfb-run exists\n";
        return 0;
    }
    const std::optional<Options> options = readOptions(args);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    std::cout << "load average at the start: " << loadAverage() << std::endl;
    Verdict verdict;
    try {
        const fs::path self = fs::canonical("/proc/self/exe");
        const bool xcb = options->xvfb && xvfbAvailable();
        if (options->xvfb && !xcb)
            std::cout << "xvfb-run is not installed: the start-up is measured offscreen only\n";
        for (const std::string platform : {"offscreen", "xcb"}) {
            if (platform == "xcb" && !xcb)
                continue;
            measureStartup(platform, *options, self, verdict);
        }
        // The measurements run where the window is a real one when Xvfb is there.
        measureRuns(xcb ? "xcb" : "offscreen", *options, self, verdict);
    } catch (const std::exception& failure) {
        std::cout << "load average at the end: " << loadAverage() << std::endl;
        std::cerr << "app_bench: a figure could not be measured: " << failure.what() << "\n";
        return 1;
    }
    std::cout << "load average at the end: " << loadAverage() << "\n";
    std::cout << "ours / reference:";
    for (std::size_t i = 0; i < verdict.ratios.size(); ++i)
        std::cout << (i == 0 ? " " : ", ") << verdict.ratios[i];
    if (verdict.missed.empty()) {
        std::cout << "; every target met" << std::endl;
    } else {
        std::cout << "; missed:";
        for (std::size_t i = 0; i < verdict.missed.size(); ++i)
            std::cout << (i == 0 ? " " : ", ") << verdict.missed[i];
        std::cout << std::endl;
    }
    return 0;
}
