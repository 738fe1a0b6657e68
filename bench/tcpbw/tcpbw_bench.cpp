// Throughput and cost of our bandwidth client against iperf3 on the same path, side by
// side in one run: upload and download with the same number of streams, the tools
// alternating, each run repeated.
//
//   tcpbw_bench [--streams 6] [--seconds 11] [--period 500] [--runs 3]
//               [--delay MS] [--shaped RATE [--mtu 1500]]
//
// On loopback by default. With --delay or --shaped both tools run across a router
// namespace between a client and a server namespace (needs root): --delay MS adds MS
// of round-trip time, the router holding every packet MS/2 in each direction (an
// NFQUEUE holder, tools/lab/packet_holder), and --shaped RATE (bits/s, "100M"
// allowed) shapes both directions with tc tbf.
//
// Each tool runs as a process of its own, so that its CPU time (user and system)
// comes from wait4 and its peak resident memory from its own address space: our
// client is this program started again in client mode, iperf3 its own client. Download figures are
// the bytes the client received, upload figures what the server reports having received. The last
// line gives the medians of the runs' four ratios ours / iperf3: upload, download,
// CPU seconds per gigabyte moved, peak resident memory.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bandwidth_lab_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tavri_common/allocator.h"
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
    int64_t runs = 3;
    int64_t delayMs = 0;
    std::optional<double> shapedRate;
    // Of the path. The shaper counts whole frames, so at 1500 bytes the TCP
    // payload of any tool tops out near 95.6 % of the rate.
    int64_t mtu = 1500;
    bool onPath() const { return delayMs > 0 || shapedRate.has_value(); }
};

// What one tool moved in one run (both directions) and what it cost.
struct Figures {
    double uploadBps = 0;
    double downloadBps = 0;
    double bytes = 0;       // both directions
    double cpuSeconds = 0;  // user and system
    double peakRssMb = 0;
    double cpuPerGb() const { return bytes > 0 ? cpuSeconds / (bytes / 1e9) : 0; }
};

constexpr const char* kServerNs = "tcpbw-bench-srv";
constexpr const char* kRouterNs = "tcpbw-bench-rtr";
constexpr const char* kClientNs = "tcpbw-bench-cli";
constexpr const char* kServerAddress = "10.231.8.2";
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

std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

struct Finished {
    std::string out;
    double cpuSeconds = 0;
    double peakRssMb = 0;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The peak resident memory of a running process in MB (VmHWM of its own address
// space); 0 once it is gone.
double peakResidentMb(pid_t pid) {
    std::ifstream status("/proc/" + number::integerText(pid) + "/status");
    for (std::string row; std::getline(status, row);) {
        if (row.rfind("VmHWM:", 0) == 0)
            return std::strtod(row.c_str() + 6, nullptr) / 1024.0;  // kB
    }
    return 0;
}

// Runs a program to its end: what it wrote on its standard output, its CPU time as
// wait4 reports it, and its peak resident memory. wait4's peak would not do: a child
// started by posix_spawn (or fork) inherits, at its exec, the peak of this process's
// address space, so each tool's figure would read as this bench's size. The peak of
// the child's own address space is read while it runs, every 20 ms.
Finished runMeasured(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    auto argv = argvOf(args);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    Finished finished;
    char chunk[4096];
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 20) == 0) {
            finished.peakRssMb = std::max(finished.peakRssMb, peakResidentMb(pid));
            continue;
        }
        const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        finished.out.append(chunk, static_cast<std::size_t>(n));
        finished.peakRssMb = std::max(finished.peakRssMb, peakResidentMb(pid));
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        throw std::runtime_error("failed: " + line + "\n" + finished.out);
    }
    finished.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return finished;
}

pid_t spawnDetached(const std::vector<std::string>& args) {
    auto argv = argvOf(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The iperf3 server says on stderr that it was stopped, which it is at the end of every run.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

void stopProcess(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

void shell(const std::string& command, bool mayFail = false) {
    if (std::system(command.c_str()) != 0 && !mayFail)
        throw std::runtime_error("failed: " + command);
}

// Bits and milliseconds of one direction's rows.
std::pair<double, double> rowsOf(const DesktopTcpBandwidthMeasureResult& result,
                                 Direction direction) {
    double bits = 0;
    double ms = 0;
    for (const auto& row : result.values) {
        if (row && row->direction == direction) {
            bits += static_cast<double>(row->bits);
            ms += static_cast<double>(row->intervalMs);
        }
    }
    return {bits, ms};
}

// Client mode: one test of ours against the control URL; prints the figures as JSON on
// the standard output, the sampling's health on the standard error.
int runClient(const Options& options, const std::string& controlUrl, const std::string& caFile) {
    // The allocator as the program sets it up.
    limitAllocatorArenas();
    setTestExtraCaFile(std::filesystem::path(caFile));
    // What the process holds before the test: the libraries and their set-up.
    const double baselineMb = peakResidentMb(getpid());
    TcpbwContext context;
    context.controlUrl = controlUrl;
    context.agentId = "bench";
    context.measurementToken = "bench-token";
    context.numOfStreams = options.streams;
    context.testLength = options.seconds;
    context.samplingPeriod = options.periodMs;
    TcpbwControllerImpl test(context);
    std::vector<InstantBandwidthMeasure> upload;
    std::vector<double> download;
    test.dataStream([&](const InstantBandwidthMeasure& sample) {
        if (sample.direction == Direction::upload)
            upload.push_back(sample);
        else
            download.push_back(sample.bandwidthBitsps);
    });
    auto result = std::dynamic_pointer_cast<DesktopTcpBandwidthMeasureResult>(test.runTest());
    if (!result || result->status != Status::ok) {
        std::cerr << "our test failed: " << (result && result->error ? result->error->message : "?")
                  << "\n";
        return 1;
    }
    // The upload loop must never hold up its own sampling.
    double worst = 0;
    int beyond = 0;
    for (const auto& sample : upload) {
        const double deviation =
            std::abs(sample.elapsedTimeMs - static_cast<double>(options.periodMs)) /
            static_cast<double>(options.periodMs);
        worst = std::max(worst, deviation);
        beyond += deviation > 0.01;
    }
    // Upload data still queued when the download begins would slow its first sample.
    double firstShare = 0;
    if (download.size() > 2) {
        std::vector<double> rest(download.begin() + 1, download.end());
        std::sort(rest.begin(), rest.end());
        firstShare = download.front() / rest[rest.size() / 2];
    }
    const auto [upBits, upMs] = rowsOf(*result, Direction::upload);
    const auto [downBits, downMs] = rowsOf(*result, Direction::download);
    Json out = Json::object();
    out["uploadBps"] = upMs > 0 ? upBits / (upMs / 1000) : 0;
    out["downloadBps"] = downMs > 0 ? downBits / (downMs / 1000) : 0;
    out["bytes"] = (upBits + downBits) / 8;
    out["samples"] = static_cast<int64_t>(upload.size());
    out["worstDeviation"] = worst;
    out["beyondOnePercent"] = beyond;
    out["firstDownloadShare"] = firstShare;
    out["baselineRssMb"] = baselineMb;
    std::cout << writeJson(out) << std::endl;
    return 0;
}

Figures runOurs(const Options& options, const std::string& controlUrl, const std::string& caFile,
                std::string& health) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const Finished finished = runMeasured({self, "--streams", number::integerText(options.streams),
                                           "--seconds", number::integerText(options.seconds),
                                           "--period", number::integerText(options.periodMs),
                                           "--client", controlUrl, "--ca", caFile});
    const Json report = Json::parse(finished.out);
    health = "upload sample intervals: worst " +
             number::fixedText(report.at("worstDeviation").get<double>() * 100, 2) +
             " % of the period, " +
             number::integerText(report.at("beyondOnePercent").get<int64_t>()) + " of " +
             number::integerText(report.at("samples").get<int64_t>()) +
             " beyond 1 %; first download sample " +
             number::fixedText(report.at("firstDownloadShare").get<double>() * 100, 0) +
             " % of the median; resident before the test " +
             number::fixedText(report.at("baselineRssMb").get<double>(), 1) + " MB";
    return Figures{report.at("uploadBps").get<double>(), report.at("downloadBps").get<double>(),
                   report.at("bytes").get<double>(), finished.cpuSeconds, finished.peakRssMb};
}

Figures runIperf(const Options& options, const std::string& server) {
    Figures figures;
    for (const bool reverse : {false, true}) {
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
        const Finished finished = runMeasured(args);
        const Json report = Json::parse(finished.out);
        // The receiving side's figures, as ours are.
        const Json& received = report.at("end").at("sum_received");
        (reverse ? figures.downloadBps : figures.uploadBps) =
            received.at("bits_per_second").get<double>();
        figures.bytes += received.at("bytes").get<double>();
        figures.cpuSeconds += finished.cpuSeconds;
        figures.peakRssMb = std::max(figures.peakRssMb, finished.peakRssMb);
        if (!reverse)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string ratio(double a, double b) {
    return b > 0 ? number::fixedText(a / b, 3) : "-";
}

std::string line(const char* tool, const Figures& f) {
    return std::string(tool) + " upload " + mbit(f.uploadBps) + ", download " +
           mbit(f.downloadBps) + "; CPU " + number::fixedText(f.cpuSeconds, 2) + " s for " +
           number::fixedText(f.bytes / 1e9, 2) + " GB = " + number::fixedText(f.cpuPerGb(), 2) +
           " s/GB; peak RSS " + number::fixedText(f.peakRssMb, 1) + " MB";
}

// Alternates the tools over the same path, `runs` times, the first tool changing from
// run to run; prints each run and the medians of the ratios.
void compare(const Options& options, const std::string& controlUrl, const std::string& caFile,
             const std::string& iperfServer, const std::optional<double>& rate) {
    std::vector<double> up;
    std::vector<double> down;
    std::vector<double> cpu;
    std::vector<double> memory;
    for (int64_t run = 1; run <= options.runs; ++run) {
        Figures ours;
        Figures iperf;
        std::string health;
        if (run % 2 == 1) {
            ours = runOurs(options, controlUrl, caFile, health);
            iperf = runIperf(options, iperfServer);
        } else {
            iperf = runIperf(options, iperfServer);
            ours = runOurs(options, controlUrl, caFile, health);
        }
        std::cout << "run " << run << (run % 2 == 1 ? " (ours first)" : " (iperf3 first)") << "\n"
                  << "  " << line("ours:  ", ours) << "\n"
                  << "  " << line("iperf3:", iperf) << "\n"
                  << "  ours: " << health << "\n";
        if (rate) {
            const auto error = [&](double value) {
                return number::fixedText((value - *rate) / *rate * 100, 2) + " %";
            };
            std::cout << "  error against " << mbit(*rate) << ": ours upload "
                      << error(ours.uploadBps) << ", download " << error(ours.downloadBps)
                      << "; iperf3 upload " << error(iperf.uploadBps) << ", download "
                      << error(iperf.downloadBps) << "\n";
        }
        std::cout << "  ours/iperf3: upload " << ratio(ours.uploadBps, iperf.uploadBps)
                  << ", download " << ratio(ours.downloadBps, iperf.downloadBps) << ", CPU per GB "
                  << ratio(ours.cpuPerGb(), iperf.cpuPerGb()) << ", peak RSS "
                  << ratio(ours.peakRssMb, iperf.peakRssMb) << std::endl;
        up.push_back(ours.uploadBps / iperf.uploadBps);
        down.push_back(ours.downloadBps / iperf.downloadBps);
        cpu.push_back(ours.cpuPerGb() / iperf.cpuPerGb());
        memory.push_back(ours.peakRssMb / iperf.peakRssMb);
    }
    std::cout << "median of " << options.runs << " runs, ours/iperf3: upload "
              << number::fixedText(median(up), 3) << ", download "
              << number::fixedText(median(down), 3) << ", CPU per GB "
              << number::fixedText(median(cpu), 3) << ", peak RSS "
              << number::fixedText(median(memory), 3) << std::endl;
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

std::string streamsText(const Options& options) {
    return number::integerText(options.streams) + " streams, " +
           number::integerText(options.seconds) + " s per phase, " +
           number::integerText(options.runs) + " runs";
}

int runLoopback(const Options& options) {
    test::TempDir folder;
    const auto certificates = test::makeTestCertificates(folder.path());
    lab::BandwidthLabServer server(labOptions(certificates, "127.0.0.1"));
    server.start();
    const pid_t iperfServer =
        spawnDetached({"iperf3", "-s", "-p", number::integerText(kIperfPort)});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::cout << "loopback, " << streamsText(options) << "\n";
    try {
        compare(options, server.controlUrl(), certificates.caCertificate.string(), "127.0.0.1",
                std::nullopt);
    } catch (...) {
        stopProcess(iperfServer);
        throw;
    }
    stopProcess(iperfServer);
    server.stop();
    return 0;
}

void tearDownNamespaces() {
    for (const char* ns : {kServerNs, kRouterNs, kClientNs})
        shell(std::string("ip netns del ") + ns + " 2>/dev/null", true);
}

// client (10.231.7.2) - router (10.231.7.1 | 10.231.8.1) - server (10.231.8.2)
void setUpNamespaces(const Options& options) {
    tearDownNamespaces();
    for (const char* ns : {kServerNs, kRouterNs, kClientNs})
        shell(std::string("ip netns add ") + ns);
    const std::string inRouter = std::string("ip netns exec ") + kRouterNs + " ";
    shell(std::string("ip link add tcpbw-c netns ") + kClientNs +
          " type veth peer name tcpbw-rc netns " + kRouterNs);
    shell(std::string("ip link add tcpbw-s netns ") + kServerNs +
          " type veth peer name tcpbw-rs netns " + kRouterNs);
    const std::string mtu = " mtu " + number::integerText(options.mtu);
    struct End {
        const char* ns;
        const char* dev;
        const char* address;
        const char* gateway;
    };
    for (const End& end : {End{kClientNs, "tcpbw-c", "10.231.7.2/24", "10.231.7.1"},
                           End{kServerNs, "tcpbw-s", "10.231.8.2/24", "10.231.8.1"},
                           End{kRouterNs, "tcpbw-rc", "10.231.7.1/24", nullptr},
                           End{kRouterNs, "tcpbw-rs", "10.231.8.1/24", nullptr}}) {
        const std::string in = std::string("ip netns exec ") + end.ns + " ";
        shell(in + "ip link set lo up");
        shell(in + "ip addr add " + end.address + " dev " + end.dev);
        shell(in + "ip link set " + end.dev + mtu + " up");
        if (end.gateway)
            shell(in + "ip route add default via " + end.gateway);
        if (options.shapedRate && end.gateway) {
            const double rate = *options.shapedRate;
            // A bucket of a few milliseconds of the rate: enough for the kernel's
            // timer, too small to show in an 11 s mean.
            const int64_t burst = std::max<int64_t>(static_cast<int64_t>(rate / 8 / 250), 16'000);
            shell(in + "tc qdisc add dev " + end.dev + " root tbf rate " +
                  number::integerText(static_cast<int64_t>(rate)) + "bit burst " +
                  number::integerText(burst) + " latency 50ms");
        }
    }
    shell(inRouter + "sysctl -qw net.ipv4.ip_forward=1");
    if (options.delayMs > 0) {
        shell(inRouter + "iptables -A FORWARD -i tcpbw-rc -j NFQUEUE --queue-num 0");
        shell(inRouter + "iptables -A FORWARD -i tcpbw-rs -j NFQUEUE --queue-num 1");
    }
}

void enterNamespace(const char* name) {
    const std::string path = std::string("/run/netns/") + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
        throw std::runtime_error("cannot enter " + path);
    close(fd);
}

std::string holderPath() {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    // bench/tcpbw/tcpbw_bench -> tools/lab/packet_holder/packet_holder in the build tree.
    const auto holder = self.parent_path().parent_path().parent_path() / "tools" / "lab" /
                        "packet_holder" / "packet_holder";
    if (!std::filesystem::exists(holder))
        throw std::runtime_error("--delay needs " + holder.string() +
                                 " (built when libnetfilter-queue-dev is installed)");
    return holder.string();
}

int runOnPath(const Options& options) {
    const std::string holder = options.delayMs > 0 ? holderPath() : "";
    setUpNamespaces(options);
    test::TempDir folder;
    test::CertificateRequest request;
    request.ipAddresses = {kServerAddress};
    const auto certificates = test::makeTestCertificates(folder.path(), request);

    // The lab server runs in a child in the server's namespace; it was forked before
    // this process made any thread.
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
    if (read(ready[0], &controlPort, sizeof controlPort) != sizeof controlPort)
        throw std::runtime_error("lab server did not start");
    std::vector<pid_t> helpers;
    helpers.push_back(spawnDetached(
        {"ip", "netns", "exec", kServerNs, "iperf3", "-s", "-p", number::integerText(kIperfPort)}));
    if (options.delayMs > 0) {
        // Half the round trip in each direction; an odd millisecond goes to the uplink.
        const int64_t up = options.delayMs - options.delayMs / 2;
        const int64_t down = options.delayMs / 2;
        for (const auto& [queue, held] : {std::pair{0, up}, std::pair{1, down}}) {
            helpers.push_back(spawnDetached({"ip", "netns", "exec", kRouterNs, holder, "--queue",
                                             number::integerText(queue), "--delay-ms",
                                             number::integerText(held)}));
        }
    }
    enterNamespace(kClientNs);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::cout << "path through a router namespace: ";
    if (options.delayMs > 0)
        std::cout << options.delayMs << " ms round trip added (NFQUEUE holder), ";
    else
        std::cout << "no delay added, ";
    if (options.shapedRate)
        std::cout << "shaped to " << mbit(*options.shapedRate) << " (tbf, both directions), ";
    else
        std::cout << "no rate limit, ";
    std::cout << "MTU " << options.mtu << ", " << streamsText(options) << std::endl;
    shell("ping -q -c 3 -i 0.2 " + std::string(kServerAddress) + " | sed -n 's/^rtt/  ping rtt/p'",
          true);
    int status = 0;
    try {
        compare(options,
                "https://" + std::string(kServerAddress) + ":" + number::integerText(controlPort),
                certificates.caCertificate.string(), kServerAddress, options.shapedRate);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        status = 1;
    }
    stopProcess(child);
    for (const pid_t helper : helpers)
        stopProcess(helper);
    tearDownNamespaces();
    return status;
}

}  // namespace

constexpr const char* kUsage =
    "usage: tcpbw_bench [--streams 6] [--seconds 11] [--period 500] [--runs 3]\n"
    "                   [--delay MS] [--shaped RATE [--mtu 1500]]\n"
    "Our bandwidth client against iperf3 on one path: loopback by default, across a router\n"
    "namespace with MS of round-trip time (--delay) or shaped to RATE bits/s (--shaped, e.g.\n"
    "100M); both need root.\n";

int main(int argc, char** argv) {
    Options options;
    std::optional<std::string> clientOf;
    std::string caFile;
    try {
        for (int i = 1; i < argc; i += 2) {
            const std::string flag = argv[i];
            if (flag == "--help" || flag == "-h") {
                std::cout << kUsage;
                return 0;
            }
            if (i + 1 >= argc) {
                std::cerr << "tcpbw_bench: " << flag << " needs a value\n" << kUsage;
                return 2;
            }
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
            else if (flag == "--runs")
                options.runs = integer();
            else if (flag == "--delay")
                options.delayMs = integer();
            else if (flag == "--shaped")
                options.shapedRate = parseRate(value);
            else if (flag == "--mtu")
                options.mtu = integer();
            else if (flag == "--client")  // client mode, started by this program
                clientOf = value;
            else if (flag == "--ca")
                caFile = value;
            else {
                std::cerr << "tcpbw_bench: unknown option " << flag << "\n" << kUsage;
                return 2;
            }
        }
        Logger::setConsoleEnabled(false);
        if (clientOf)
            return runClient(options, *clientOf, caFile);
        return options.onPath() ? runOnPath(options) : runLoopback(options);
    } catch (const std::exception& error) {
        std::cerr << "tcpbw_bench: " << error.what() << "\n";
        return 1;
    }
}
