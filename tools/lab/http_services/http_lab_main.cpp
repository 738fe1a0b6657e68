// Runs the lab's HTTP services by hand:
//   http_lab_server [--bind ADDR] [--port N] [--cert PEM --key PEM]
//                   [--service-list FILE | --service-list-nested BYTES]
//                   [--monitor BASEPATH=allow|refuse|refuseOk|noBody|nullBody|malformed|slow|
//                                       deeplyNested]...
//                   [--head HOST=DELAY_MS]... [--redirect PATH=URL]... [--endless PATH]...
//                   [--registry-base PATH] [--registry-agent ID=TOKEN]...
//                   [--registry-status|--registry-body|--registry-delay METHOD=VALUE]...
//                   [--collector-base PATH] [--collector-status STATUS]
//                   [--collector-body TEXT] [--collector-delay MS]
#include <algorithm>
#include <charconv>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_services/http_lab_server.h"
#include "http_services/lab_options.h"

namespace {

// Written by the signal handlers and polled by the loop at the end of main. A handler may store to
// a volatile sig_atomic_t, whereas printing or stopping the server from there is not allowed.
volatile std::sig_atomic_t stopRequested = 0;

using tavri::lab::number;
using tavri::lab::split;

}  // namespace

// Works in three phases: parse the arguments into local lists, apply them to a constructed server,
// then serve until a signal. The server's constructor needs the finished HttpLabOptions, so
// nothing is applied while parsing, and --monitor may stand before --bind. A std::exception thrown
// on the way ends in the catch block with exit status 1.
int main(int argc, char** argv) {
    using tavri::lab::MonitorBehaviour;
    // A name missing here makes behaviours.at() throw std::out_of_range, so a new MonitorBehaviour
    // needs an entry to be usable from the command line.
    const std::map<std::string, MonitorBehaviour> behaviours{
        {"allow", MonitorBehaviour::allow},       {"refuse", MonitorBehaviour::refuse},
        {"refuseOk", MonitorBehaviour::refuseOk}, {"noBody", MonitorBehaviour::noBody},
        {"nullBody", MonitorBehaviour::nullBody}, {"malformed", MonitorBehaviour::malformed},
        {"slow", MonitorBehaviour::slow},         {"deeplyNested", MonitorBehaviour::deeplyNested}};
    try {
        tavri::lab::HttpLabOptions options;
        std::string serviceListFile;
        std::optional<int> serviceListNested;
        std::vector<std::pair<std::string, MonitorBehaviour>> monitors;
        std::vector<std::pair<std::string, int>> heads;
        std::vector<std::pair<std::string, std::string>> registryOptions;
        std::vector<std::pair<std::string, std::string>> collectorOptions;
        std::vector<std::pair<std::string, std::string>> redirects;
        std::vector<std::string> endless;
        std::vector<std::string> args(argv + 1, argv + argc);
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Moves i on to the option's value, so that the loop's own ++i lands on the next
            // option: for "--port 8080 --bind ::1" i goes from 0 to 1 here and to 2 in the loop.
            // When the value is missing i has not moved yet, so the message names the option.
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size())
                    throw std::invalid_argument(args[i] + " needs a value");
                return args[++i];
            };
            if (args[i] == "--bind")
                options.bindAddress = value();
            else if (args[i] == "--port")
                options.port = static_cast<uint16_t>(number(value()));
            else if (args[i] == "--cert")
                options.certificateFile = value();
            else if (args[i] == "--key")
                options.keyFile = value();
            else if (args[i] == "--service-list")
                serviceListFile = value();
            else if (args[i] == "--service-list-nested")
                serviceListNested = number(value());
            else if (args[i] == "--monitor") {
                auto [path, name] = split(value());
                monitors.emplace_back(path, behaviours.at(name));
            } else if (args[i] == "--head") {
                auto [host, delay] = split(value());
                heads.emplace_back(host, number(delay));
            } else if (args[i].starts_with("--registry-")) {
                // Copied first because value() advances i, after which args[i] is the value and no
                // longer the option. Only the prefix is checked here; applyOption() judges the
                // full name below.
                const std::string name = args[i];
                registryOptions.emplace_back(name, value());
            } else if (args[i].starts_with("--collector-")) {
                const std::string name = args[i];
                collectorOptions.emplace_back(name, value());
            } else if (args[i] == "--redirect") {
                redirects.push_back(split(value()));
            } else if (args[i] == "--endless") {
                endless.push_back(value());
            } else {
                throw std::invalid_argument("unknown option " + args[i]);
            }
        }
        tavri::lab::HttpLabServer server(options);
        if (!serviceListFile.empty()) {
            std::ifstream in(serviceListFile);
            if (!in)
                throw std::runtime_error("cannot read " + serviceListFile);
            std::stringstream text;
            text << in.rdbuf();
            server.setServiceList(text.str());
        }
        // Comes after the file, so the nested list replaces it when both options are given. The
        // clamp keeps a negative number from turning into a huge size_t: -5 becomes 0, for which
        // deeplyNestedJson() returns "[]".
        if (serviceListNested)
            server.setServiceList(tavri::lab::deeplyNestedJson(
                static_cast<std::size_t>(std::max(*serviceListNested, 0))));
        for (auto& [path, behaviour] : monitors)
            server.setMonitor(path, behaviour);
        for (auto& [host, delay] : heads)
            server.setHead(host, std::chrono::milliseconds(delay));
        for (auto& [name, setting] : registryOptions) {
            if (!server.registry().applyOption(name, setting))
                throw std::invalid_argument("unknown option " + name);
        }
        for (auto& [name, setting] : collectorOptions) {
            if (!server.collector().applyOption(name, setting))
                throw std::invalid_argument("unknown option " + name);
        }
        for (auto& [path, location] : redirects)
            server.setRedirect(path, location);
        for (const auto& path : endless)
            server.setEndlessBody(path);
        // Installed before start(), so a signal during startup makes the loop below end at once
        // and still reaches stop().
        std::signal(SIGINT, [](int) { stopRequested = 1; });
        std::signal(SIGTERM, [](int) { stopRequested = 1; });
        server.start();
        // port() is the port really bound, which matters when options.port is 0 and the system
        // picks one. std::endl flushes, so a script reading through a pipe gets the line right
        // away.
        std::cout << "listening on port " << server.port() << std::endl;
        while (!stopRequested)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.stop();
    } catch (const std::exception& error) {
        std::cerr << "http_lab_server: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
