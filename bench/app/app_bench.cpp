// The program's own costs beside a minimal Qt Widgets program's, measured in the same run, each
// process in the local lab with a fresh lab home: the time from exec to the first painted frame
// of the home screen (median of 10 starts, offscreen and, where xvfb-run exists, on xcb under
// Xvfb), the resident memory once the home screen has settled for 5 s, its growth over 20
// measurements in one process, and how late a 5 ms timer on the UI thread runs on the idle home
// screen and in each phase of a measurement. Ends with one line of the ratios and targets.
//
// Usage: app_bench [--starts N] [--runs N] [--no-xvfb]
//
// Started with APP_BENCH_ROLE set, this program is the program under its probes (harness.cpp).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "probe.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    int starts = 10;
    int runs = 20;
    bool xvfb = true;
};

// The "key value" lines of one child's result file; a key written more than once keeps each.
using Results = std::multimap<std::string, std::string>;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool xvfbAvailable() {
    return std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
}

struct Child {
    bool ours = true;
    std::string platform = "offscreen";
    std::string role = "startup";
    int runs = 0;
};

// Runs one child to its end and reads what it wrote; its own output goes to a log file kept
// only when it fails.
std::optional<Results> runChild(const Child& child, const fs::path& self) {
    std::string pattern = (fs::temp_directory_path() / "app_bench.XXXXXX").string();
    const char* folder = mkdtemp(pattern.data());
    if (folder == nullptr)
        return std::nullopt;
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

    Results results;
    std::ifstream in(out);
    std::string key;
    std::string value;
    while (in >> key && std::getline(in >> std::ws, value))
        results.emplace(key, value);
    const bool failed = results.count("error") > 0 || results.count("loop_to_frame_ms") == 0 ||
                        (status != 0 && child.role != "startup");
    // A start is timed once its first frame is out; how the program then ends is reported,
    // not hidden.
    if (!failed && status != 0) {
        std::cout << "  (" << (child.ours ? "ours" : "reference") << " ended with status " << status
                  << " after its figures were written; its output is kept in " << log << ")"
                  << std::endl;
        fs::remove(out);
        return results;
    }
    if (failed) {
        std::cerr << "app_bench: a child (" << (child.ours ? "ours" : "reference") << ", "
                  << child.role << ", " << child.platform << ") failed with status " << status;
        if (const auto error = results.find("error"); error != results.end())
            std::cerr << ": " << error->second;
        std::cerr << "; its output is kept in " << log << "\n";
        fs::remove(out);
        return std::nullopt;
    }
    fs::remove_all(dir);
    return results;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double number(const Results& results, const std::string& key) {
    const auto found = results.find(key);
    return found != results.end() ? std::atof(found->second.c_str()) : 0;
}

std::string fixed(double value, int decimals = 1) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

struct Startup {
    double window = 0;  // ours: the window's first frame (the start route)
    double home = 0;    // ours: the home screen's first frame
    double reference = 0;
    double windowRatio() const { return reference > 0 ? window / reference : 0; }
    double homeRatio() const { return reference > 0 ? home / reference : 0; }
};

std::optional<Startup> measureStartup(const std::string& platform, const Options& options,
                                      const fs::path& self) {
    std::vector<double> window, home, reference, homeFromRoute, oursFromMain, referenceFromMain;
    for (int start = 1; start <= options.starts; ++start) {
        const auto mine = runChild({true, platform, "startup"}, self);
        const auto theirs = runChild({false, platform, "startup"}, self);
        if (!mine || !theirs)
            return std::nullopt;
        window.push_back(number(*mine, "loop_to_window_frame_ms"));
        home.push_back(number(*mine, "loop_to_frame_ms"));
        homeFromRoute.push_back(number(*mine, "home_route_to_frame_ms"));
        oursFromMain.push_back(number(*mine, "main_to_frame_ms"));
        reference.push_back(number(*theirs, "loop_to_frame_ms"));
        referenceFromMain.push_back(number(*theirs, "main_to_frame_ms"));
        std::cout << "  start " << start << ": ours window " << fixed(window.back()) << " ms, home "
                  << fixed(home.back()) << " ms (navigation to home " << fixed(homeFromRoute.back())
                  << ", from main " << fixed(oursFromMain.back()) << "); reference "
                  << fixed(reference.back()) << " ms (from main " << fixed(referenceFromMain.back())
                  << ")" << std::endl;
    }
    const Startup startup{median(window), median(home), median(reference)};
    std::cout << "start-up " << platform << ", exec to first painted frame, median of "
              << options.starts << ":\n"
              << "  reference window " << fixed(startup.reference) << " ms (from main "
              << fixed(median(referenceFromMain)) << " ms)\n"
              << "  ours, window (start route) " << fixed(startup.window) << " ms, ratio "
              << fixed(startup.windowRatio(), 2) << " (target <= 2.5)\n"
              << "  ours, home screen " << fixed(startup.home) << " ms, ratio "
              << fixed(startup.homeRatio(), 2) << " (target <= 2.5; from main "
              << fixed(median(oursFromMain)) << " ms; the start route holds for a fixed "
              << "time first, and home paints " << fixed(median(homeFromRoute))
              << " ms after the navigation to it)" << std::endl;
    return startup;
}

struct Lateness {
    double longest = 0;
    double p99 = 0;
    int over16 = 0;
    int ticks = 0;
};

Lateness lateness(const Results& results, const std::string& key) {
    Lateness out;
    const auto found = results.find(key);
    if (found != results.end()) {
        std::istringstream in(found->second);
        in >> out.longest >> out.p99 >> out.over16 >> out.ticks;
    }
    return out;
}

std::string latenessText(const Lateness& value) {
    return "longest " + fixed(value.longest) + " ms, p99 " + fixed(value.p99) + " ms, " +
           std::to_string(value.over16) + " over 16 ms of " + std::to_string(value.ticks);
}

}  // namespace

int main(int argc, char** argv) {
    if (!tavri::bench::role().empty())
        return tavri::bench::runProgramUnderProbe(argc, argv);

    Options options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--starts" && i + 1 < args.size())
            options.starts = std::max(1, std::atoi(args[++i].c_str()));
        else if (args[i] == "--runs" && i + 1 < args.size())
            options.runs = std::max(2, std::atoi(args[++i].c_str()));
        else if (args[i] == "--no-xvfb")
            options.xvfb = false;
        else {
            std::cerr << "usage: app_bench [--starts N] [--runs N] [--no-xvfb]\n";
            return 2;
        }
    }
    const fs::path self = fs::canonical("/proc/self/exe");
    const bool xcb = options.xvfb && xvfbAvailable();
    if (options.xvfb && !xcb)
        std::cout << "xvfb-run is not installed: the start-up is measured offscreen only\n";

    std::vector<std::string> ratios;
    bool met = true;
    for (const std::string platform : {"offscreen", "xcb"}) {
        if (platform == "xcb" && !xcb)
            continue;
        const auto startup = measureStartup(platform, options, self);
        if (!startup)
            return 1;
        ratios.push_back("start-up " + platform + " window " + fixed(startup->windowRatio(), 2) +
                         ", home " + fixed(startup->homeRatio(), 2) + " (<= 2.5)");
        met = met && startup->windowRatio() <= 2.5 && startup->homeRatio() <= 2.5;
    }

    // The measurements run where the window is a real one when Xvfb is there.
    const std::string platform = xcb ? "xcb" : "offscreen";
    const auto reference = runChild({false, platform, "idle"}, self);
    const auto ours = runChild({true, platform, "runs", options.runs}, self);
    if (!reference || !ours)
        return 1;

    const double idleOurs = number(*ours, "idle_rss_kb") / 1024;
    const double idleReference = number(*reference, "idle_rss_kb") / 1024;
    const double memoryRatio = idleReference > 0 ? idleOurs / idleReference : 0;
    std::cout << "idle memory (" << platform << ", home settled 5 s): ours " << fixed(idleOurs)
              << " MB, reference " << fixed(idleReference) << " MB, ratio " << fixed(memoryRatio, 2)
              << " (target <= 3)\n";
    std::map<int, double> runMemory;
    const auto [first, last] = ours->equal_range("run_rss_kb");
    for (auto entry = first; entry != last; ++entry) {
        std::istringstream in(entry->second);
        int run = 0;
        double kilobytes = 0;
        in >> run >> kilobytes;
        runMemory[run] = kilobytes / 1024;
    }
    std::cout << "memory after each run's Completed state (reference idle " << fixed(idleReference)
              << " MB):";
    for (const auto& [run, megabytes] : runMemory)
        std::cout << " " << run << ": " << fixed(megabytes);
    std::cout << "\n";
    std::cout << "widgets after each run's Completed state:";
    const auto [firstWidgets, lastWidgets] = ours->equal_range("run_widgets");
    for (auto entry = firstWidgets; entry != lastWidgets; ++entry)
        std::cout << " " << entry->second.substr(0, entry->second.find(' ')) << ": "
                  << entry->second.substr(entry->second.find(' ') + 1);
    std::cout << "\n";
    const double growth = runMemory.count(2) > 0 && runMemory.count(options.runs) > 0
                              ? runMemory[options.runs] - runMemory[2]
                              : 0;
    std::cout << "growth from run 2 to run " << options.runs << ": " << fixed(growth)
              << " MB (target <= 5)\n";

    const Lateness referenceHome = lateness(*reference, "lateness_home");
    std::cout << "UI-thread lateness of a 5 ms timer (" << platform
              << "), reference idle: " << latenessText(referenceHome) << "\n";
    std::cout << "  idle home: " << latenessText(lateness(*ours, "lateness_home")) << "\n";
    double longest = lateness(*ours, "lateness_home").longest;
    double p99 = lateness(*ours, "lateness_home").p99;
    for (const char* phase : {"setup", "trains", "download", "upload", "finishing", "report"}) {
        const Lateness once = lateness(*ours, std::string("lateness_first_") + phase);
        const Lateness all = lateness(*ours, std::string("lateness_all_") + phase);
        std::cout << "  " << phase << ": first run " << latenessText(once) << "; all "
                  << options.runs << " runs " << latenessText(all) << "\n";
        longest = std::max(longest, all.longest);
        p99 = std::max(p99, all.p99);
    }
    met = met && memoryRatio <= 3 && growth <= 5 && longest <= 16 && p99 <= 4;
    ratios.push_back("idle memory " + fixed(memoryRatio, 2) + " (<= 3)");
    ratios.push_back("growth " + fixed(growth) + " MB (<= 5)");
    ratios.push_back("longest lateness " + fixed(longest) + " ms (<= 16, reference " +
                     fixed(referenceHome.longest) + ")");
    ratios.push_back("p99 " + fixed(p99) + " ms (<= 4, reference " + fixed(referenceHome.p99) +
                     ")");
    std::cout << "ours / reference:";
    for (std::size_t i = 0; i < ratios.size(); ++i)
        std::cout << (i == 0 ? " " : ", ") << ratios[i];
    std::cout << (met ? "; every target met" : "; a target missed") << std::endl;
    return 0;
}
