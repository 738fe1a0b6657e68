// tavri_lab [--home DIR] [--service-list-status N] [--diagnostic-page-status N]
//           [--collector-status N] [--no-bandwidth-server] [--block-udp]
//           [--silent-streams-after MIB] [--offer-update VERSION [--update-package DEB]
//           [--changed-update]] [-- COMMAND...]
// Starts the local lab in a network and mount namespace of its own and runs COMMAND (a shell
// when none is given) inside it, with the program's settings pointing at the lab and the lab
// home in place of the user's folders. --offer-update makes the Linux feed offer VERSION, a
// package made from DEB (by default the one tools/package.sh built in this build folder);
// --changed-update serves it with one byte changed after signing. Prints one line per server
// that came up; exits with the
// command's code, or 3 with one line naming why when the lab cannot start. --help prints the
// usage and exits 0.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "dns_lab/dns_lab.h"
#include "http_services/lab_options.h"
#include "local_lab/lab_command.h"
#include "local_lab/local_lab.h"
#include "local_lab/update_offer.h"
#include "tavri_common/environment_conf.h"

extern char** environ;

namespace {

constexpr int kLabFailed = 3;
constexpr int kUsage = 2;

struct Arguments {
    tavri::lab::LocalLabOptions lab;
    std::vector<std::string> command;
    bool help = false;
};

void printUsage(std::ostream& out = std::cerr) {
    out << "usage: tavri_lab [--home DIR] [--service-list-status N] "
           "[--diagnostic-page-status N] [--collector-status N] [--no-bandwidth-server] "
           "[--block-udp] [--silent-streams-after MIB] [--offer-update VERSION "
           "[--update-package DEB] [--changed-update]] [-- COMMAND...]\n";
}

// Nothing when the arguments cannot be read (the reason is printed).
std::optional<Arguments> readArguments(int argc, char** argv) {
    Arguments arguments;
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size())
                    throw std::invalid_argument(args[i] + " needs a value");
                return args[++i];
            };
            if (args[i] == "--") {
                arguments.command.assign(args.begin() + static_cast<long>(i) + 1, args.end());
                break;
            }
            if (args[i] == "--help" || args[i] == "-h") {
                arguments.help = true;
                return arguments;
            }
            if (args[i] == "--home")
                arguments.lab.home = value();
            else if (args[i] == "--service-list-status")
                arguments.lab.serviceListStatus = tavri::lab::number(value());
            else if (args[i] == "--diagnostic-page-status")
                arguments.lab.diagnosticPageStatus = tavri::lab::number(value());
            else if (args[i] == "--collector-status")
                arguments.lab.collectorStatus = tavri::lab::number(value());
            else if (args[i] == "--no-bandwidth-server")
                arguments.lab.bandwidthServers = false;
            else if (args[i] == "--block-udp")
                arguments.lab.blockUdp = true;
            else if (args[i] == "--silent-streams-after")
                arguments.lab.silentStreamsAfterMiB = tavri::lab::number(value());
            else if (args[i] == "--offer-update")
                arguments.lab.offeredUpdate = value();
            else if (args[i] == "--update-package")
                arguments.lab.builtPackage = value();
            else if (args[i] == "--changed-update")
                arguments.lab.changedUpdate = true;
            else
                throw std::invalid_argument("unknown option " + args[i]);
        }
    } catch (const std::exception& error) {
        std::cerr << "tavri_lab: " << error.what() << "\n";
        printUsage();
        return std::nullopt;
    }
    if (!arguments.lab.offeredUpdate &&
        (!arguments.lab.builtPackage.empty() || arguments.lab.changedUpdate)) {
        std::cerr << "tavri_lab: --update-package and --changed-update need --offer-update\n";
        printUsage();
        return std::nullopt;
    }
    if (arguments.command.empty()) {
        const char* shell = std::getenv("SHELL");
        arguments.command.push_back(shell != nullptr && *shell != '\0' ? shell : "sh");
    }
    return arguments;
}

std::vector<std::string> processEnvironmentEntries() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

}  // namespace

int main(int argc, char** argv) {
    auto arguments = readArguments(argc, argv);
    if (!arguments)
        return kUsage;
    if (arguments->help) {
        printUsage(std::cout);
        return 0;
    }
    arguments->lab.report = [](const std::string& line) {
        std::cerr << "tavri_lab: " << line << std::endl;
    };

    // Before the first thread: the signals, then the namespace.
    tavri::lab::takeSignals();
    const std::string unavailable = tavri::lab::DnsLab::enterNamespace();
    if (!unavailable.empty()) {
        std::cerr << "tavri_lab: no namespace for the lab: " << unavailable << "\n";
        return kLabFailed;
    }
    int code = kLabFailed;
    try {
        if (arguments->lab.offeredUpdate && arguments->lab.builtPackage.empty()) {
            arguments->lab.builtPackage =
                std::filesystem::path(TAVRI_LAB_BUILD_DIR) /
                ("tavri_" + std::string(tavri::EnvironmentConf::appVersion) + "_" +
                 tavri::lab::debianArchitecture() + ".deb");
        }
        tavri::lab::LocalLab lab(arguments->lab);
        const auto environment = tavri::lab::changedEnvironment(
            processEnvironmentEntries(), lab.environment(tavri::processEnvironment()));
        lab.start();
        code = tavri::lab::runCommand(arguments->command, environment);
        lab.stop();
    } catch (const std::exception& failure) {
        std::cerr << "tavri_lab: " << failure.what() << "\n";
        code = kLabFailed;
    }
    tavri::lab::endChildren(std::chrono::seconds(2));
    return code;
}
