// Throughput of our bandwidth client against iperf3 on the same path, side
// by side in one run: upload and download with the same number of streams.
//
//   tcpbw_bench [--streams 6] [--seconds 11] [--period 500] [--shaped RATE [--mtu 1500]]
//
// On loopback by default. With --shaped RATE (bits/s, "100M" allowed) both
// tools run across a veth pair between two network namespaces whose both
// directions are shaped to RATE with tc tbf (needs root); each tool's error
// against RATE is printed. The last line gives ours / iperf3 per direction.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bandwidth_lab_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tavri_common/http_client.h"
#include "tavri_common/json.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tcpbw_client/tcpbw_controller_impl.h"

extern char** environ;

namespace {

using namespace tavri;

struct Options {
    int64_t streams = 6;
    int64_t seconds = 11;
    int64_t periodMs = 500;
    std::optional<double> shapedRate;
    // Of the shaped link. The shaper counts whole frames, so at 1500 bytes
    // the TCP payload of any tool tops out near 95.6 % of the rate.
    int64_t mtu = 1500;
};

struct Figures {
    double uploadBps = 0;
    double downloadBps = 0;
};

constexpr const char* kServerNs = "tcpbw-bench-srv";
constexpr const char* kClientNs = "tcpbw-bench-cli";
constexpr const char* kServerAddress = "10.231.7.1";
constexpr const char* kClientAddress = "10.231.7.2";
constexpr int kIperfPort = 5399;

std::string mbit(double bps) {
    return number::fixedText(bps / 1e6, 1) + " Mbit/s";
}

double parseRate(std::string text) {
    double scale = 1;
    if (!text.empty()) {
        const char unit = text.back();
        if (unit == 'k' || unit == 'K')
            scale = 1e3;
        if (unit == 'm' || unit == 'M')
            scale = 1e6;
        if (unit == 'g' || unit == 'G')
            scale = 1e9;
        if (scale != 1)
            text.pop_back();
    }
    const auto value = number::parseReal(text);
    if (!value || *value <= 0)
        throw std::invalid_argument("bad rate: " + text);
    return *value * scale;
}

// Runs a program and gives what it wrote on its standard output.
std::string runCapture(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        throw std::runtime_error("failed: " + line + "\n" + out);
    }
    return out;
}

pid_t spawnDetached(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The iperf3 server says on stderr that it was stopped, which it is at the end of every run.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void shell(const std::string& command, bool mayFail = false) {
    if (std::system(command.c_str()) != 0 && !mayFail)
        throw std::runtime_error("failed: " + command);
}

// Mean rate of one direction's rows: all bits over all intervals.
double meanOf(const DesktopTcpBandwidthMeasureResult& result, Direction direction) {
    double bits = 0;
    double ms = 0;
    for (const auto& row : result.values) {
        if (row && row->direction == direction) {
            bits += static_cast<double>(row->bits);
            ms += static_cast<double>(row->intervalMs);
        }
    }
    return ms > 0 ? bits / (ms / 1000.0) : 0;
}

Figures runOurs(const Options& options, const std::string& controlUrl) {
    TcpbwContext context;
    context.controlUrl = controlUrl;
    context.agentId = "bench";
    context.measurementToken = "bench-token";
    context.numOfStreams = options.streams;
    context.testLength = options.seconds;
    context.samplingPeriod = options.periodMs;
    TcpbwControllerImpl test(context);
    std::vector<InstantBandwidthMeasure> upload;
    test.dataStream([&](const InstantBandwidthMeasure& sample) {
        if (sample.direction == Direction::upload)
            upload.push_back(sample);
    });
    auto result = std::dynamic_pointer_cast<DesktopTcpBandwidthMeasureResult>(test.runTest());
    if (!result || result->status != Status::ok) {
        throw std::runtime_error("our test failed: " +
                                 (result && result->error ? result->error->message : "?"));
    }
    // The upload loop must never hold up its own sampling.
    double worst = 0;
    int late = 0;
    for (const auto& sample : upload) {
        const double deviation =
            std::abs(sample.elapsedTimeMs - static_cast<double>(options.periodMs)) /
            static_cast<double>(options.periodMs);
        worst = std::max(worst, deviation);
        late += deviation > 0.05;
    }
    std::cout << "ours: upload sample intervals: " << upload.size() << " samples, worst deviation "
              << number::fixedText(worst * 100, 2) << " % of the period, " << late
              << " beyond 5 %\n";
    return Figures{meanOf(*result, Direction::upload), meanOf(*result, Direction::download)};
}

double iperfOnce(const Options& options, const std::string& server, bool reverse) {
    std::vector<std::string> args{"iperf3",
                                  "-c",
                                  server,
                                  "-p",
                                  number::integerText(kIperfPort),
                                  "-P",
                                  number::integerText(options.streams),
                                  "-t",
                                  number::integerText(options.seconds),
                                  "-J"};
    if (reverse)
        args.push_back("-R");
    const Json report = Json::parse(runCapture(args));
    // The receiving side's figure, as ours is.
    return report.at("end").at("sum_received").at("bits_per_second").get<double>();
}

Figures runIperf(const Options& options, const std::string& server) {
    Figures figures;
    figures.uploadBps = iperfOnce(options, server, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    figures.downloadBps = iperfOnce(options, server, true);
    return figures;
}

void report(const Figures& ours, const Figures& iperf, const std::optional<double>& rate) {
    std::cout << "ours:   upload " << mbit(ours.uploadBps) << ", download "
              << mbit(ours.downloadBps) << "\n";
    std::cout << "iperf3: upload " << mbit(iperf.uploadBps) << ", download "
              << mbit(iperf.downloadBps) << "\n";
    if (rate) {
        const auto error = [&](double value) {
            return number::fixedText((value - *rate) / *rate * 100, 2) + " %";
        };
        std::cout << "error against " << mbit(*rate) << ": ours upload " << error(ours.uploadBps)
                  << ", download " << error(ours.downloadBps) << "; iperf3 upload "
                  << error(iperf.uploadBps) << ", download " << error(iperf.downloadBps) << "\n";
    }
    std::cout << "ratio ours/iperf3: upload "
              << number::fixedText(ours.uploadBps / iperf.uploadBps, 3) << ", download "
              << number::fixedText(ours.downloadBps / iperf.downloadBps, 3) << std::endl;
}

lab::BandwidthLabOptions labOptions(const test::CertificateFiles& certificates,
                                    const std::string& bind) {
    lab::BandwidthLabOptions options;
    options.bindAddress = bind;
    options.certificate = certificates.serverCertificate;
    options.privateKey = certificates.serverKey;
    options.expectedToken = "bench-token";
    return options;
}

int runLoopback(const Options& options) {
    test::TempDir folder;
    const auto certificates = test::makeTestCertificates(folder.path());
    setTestExtraCaFile(certificates.caCertificate);
    lab::BandwidthLabServer server(labOptions(certificates, "127.0.0.1"));
    server.start();
    const pid_t iperfServer =
        spawnDetached({"iperf3", "-s", "-p", number::integerText(kIperfPort)});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::cout << "loopback, " << options.streams << " streams, " << options.seconds
              << " s per phase\n";
    Figures ours;
    Figures iperf;
    try {
        ours = runOurs(options, server.controlUrl());
        iperf = runIperf(options, "127.0.0.1");
    } catch (...) {
        kill(iperfServer, SIGTERM);
        waitpid(iperfServer, nullptr, 0);
        throw;
    }
    kill(iperfServer, SIGTERM);
    waitpid(iperfServer, nullptr, 0);
    server.stop();
    report(ours, iperf, std::nullopt);
    return 0;
}

void setUpNamespaces(double rate, int64_t mtu) {
    shell(std::string("ip netns del ") + kServerNs + " 2>/dev/null", true);
    shell(std::string("ip netns del ") + kClientNs + " 2>/dev/null", true);
    shell(std::string("ip netns add ") + kServerNs);
    shell(std::string("ip netns add ") + kClientNs);
    shell(std::string("ip link add tcpbw-s netns ") + kServerNs +
          " type veth peer name tcpbw-c netns " + kClientNs);
    const std::string rateText = number::integerText(static_cast<int64_t>(rate));
    // A bucket of a few milliseconds of the rate: enough for the kernel's
    // timer, too small to show in an 11 s mean.
    const int64_t burst = std::max<int64_t>(static_cast<int64_t>(rate / 8 / 250), 16'000);
    for (const auto& [ns, dev, address] : {std::tuple{kServerNs, "tcpbw-s", kServerAddress},
                                           std::tuple{kClientNs, "tcpbw-c", kClientAddress}}) {
        const std::string in = std::string("ip netns exec ") + ns + " ";
        shell(in + "ip link set lo up");
        shell(in + "ip addr add " + address + "/24 dev " + dev);
        shell(in + "ip link set " + dev + " mtu " + number::integerText(mtu) + " up");
        shell(in + "tc qdisc add dev " + dev + " root tbf rate " + rateText + "bit burst " +
              number::integerText(burst) + " latency 50ms");
    }
}

void tearDownNamespaces() {
    shell(std::string("ip netns del ") + kServerNs + " 2>/dev/null", true);
    shell(std::string("ip netns del ") + kClientNs + " 2>/dev/null", true);
}

void enterNamespace(const char* name) {
    const std::string path = std::string("/run/netns/") + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
        throw std::runtime_error("cannot enter " + path);
    close(fd);
}

int runShaped(const Options& options) {
    const double rate = *options.shapedRate;
    setUpNamespaces(rate, options.mtu);
    test::TempDir folder;
    test::CertificateRequest request;
    request.ipAddresses = {kServerAddress};
    const auto certificates = test::makeTestCertificates(folder.path(), request);

    // The lab server runs in a child in the server's namespace; it was
    // forked before this process made any thread.
    int ready[2];
    if (pipe(ready) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        enterNamespace(kServerNs);
        lab::BandwidthLabServer server(labOptions(certificates, kServerAddress));
        server.start();
        const uint16_t port = server.controlPort();
        [[maybe_unused]] auto written = write(ready[1], &port, sizeof port);
        pause();
        _exit(0);
    }
    close(ready[1]);
    uint16_t controlPort = 0;
    if (read(ready[0], &controlPort, sizeof controlPort) != sizeof controlPort) {
        throw std::runtime_error("lab server did not start");
    }
    const pid_t iperfServer = spawnDetached(
        {"ip", "netns", "exec", kServerNs, "iperf3", "-s", "-p", number::integerText(kIperfPort)});
    enterNamespace(kClientNs);
    setTestExtraCaFile(certificates.caCertificate);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::cout << "shaped to " << mbit(rate) << " (tbf, both directions, MTU " << options.mtu
              << "), " << options.streams << " streams, " << options.seconds << " s per phase\n";
    int status = 0;
    try {
        const Figures ours = runOurs(options, "https://" + std::string(kServerAddress) + ":" +
                                                  number::integerText(controlPort));
        const Figures iperf = runIperf(options, kServerAddress);
        report(ours, iperf, rate);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        status = 1;
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    kill(iperfServer, SIGTERM);
    waitpid(iperfServer, nullptr, 0);
    tearDownNamespaces();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string flag = argv[i];
            const std::string value = argv[i + 1];
            const auto integer = [&] {
                const auto parsed = number::parseInteger(value);
                if (!parsed || *parsed <= 0)
                    throw std::invalid_argument("bad value for " + flag);
                return *parsed;
            };
            if (flag == "--streams")
                options.streams = integer();
            else if (flag == "--seconds")
                options.seconds = integer();
            else if (flag == "--period")
                options.periodMs = integer();
            else if (flag == "--shaped")
                options.shapedRate = parseRate(value);
            else if (flag == "--mtu")
                options.mtu = integer();
            else
                throw std::invalid_argument("unknown option " + flag);
        }
        Logger::setConsoleEnabled(false);
        return options.shapedRate ? runShaped(options) : runLoopback(options);
    } catch (const std::exception& error) {
        std::cerr << "tcpbw_bench: " << error.what() << "\n";
        return 1;
    }
}
