// Runs one TWAMP train and prints what an accurate tool must get right:
// loss, RTT, jitter and the pacing of the sender.
//
//   twamp_bench [--server HOST --port N] [--family 4|6] [--packets N]
//               [--interval-us N] [--delay-ms X] [--random-delay-ms X]
//
// Without --server it starts the lab server on loopback with the chosen
// added delay (default 20 ms) and measures against it; the last line is the
// error of the RTT median against that delay.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavri_common/number.h"
#include "tavri_common/statistics.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tavri_measurement/packet_train_processor.h"
#include "twamp_client/twamp_controller_impl.h"
#include "twamp_lab_server.h"

namespace {

using namespace tavri;

constexpr const char* kUsage =
    "usage: twamp_bench [--server HOST --port N] [--family 4|6] [--packets N]\n"
    "                   [--interval-us N] [--delay-ms X] [--random-delay-ms X]\n";

// Status 2 marks a bad command line, apart from the 1 that main returns for a failed session.
// Because this never returns, the parsing lambdas can dereference their optional right after the
// check.
[[noreturn]] void usage(const char* reason) {
    std::fprintf(stderr, "twamp_bench: %s\n%s", reason, kUsage);
    std::exit(2);
}

// Takes the values by copy because it sorts them, so the caller keeps its own order. The rank is
// interpolated between its two neighbours: for 10, 20, 30, 40 and a fraction of 0.5 the rank is
// 1.5, which gives 20 + 0.5 * 10 = 25. The fraction must lie in 0 to 1, or the index leaves the
// vector.
double percentile(std::vector<double> values, double fraction) {
    // Without this, size() - 1 would wrap around on an empty vector. The NaN travels on to ms(),
    // which prints it as "-".
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const double rank = fraction * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(rank));
    const auto high = static_cast<std::size_t>(std::ceil(rank));
    return values[low] + (rank - static_cast<double>(low)) * (values[high] - values[low]);
}

std::string ms(double value) {
    return std::isnan(value) ? "-" : number::fixedText(value, 3) + " ms";
}

std::string optionalText(const std::optional<double>& value, const char* unit) {
    return value ? number::shortestReal(*value) + unit : "-";
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> server;
    int64_t port = 0;
    IpFamily family = IpFamily::ipv4;
    int64_t packets = 750;
    int64_t intervalUs = 30'000;
    double delayMs = 20.0;
    double randomDelayMs = 0.0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Runs before the flag is looked up, so an unknown flag in last place is reported as a
        // missing value.
        if (i + 1 >= argc)
            usage("missing value");
        const std::string_view value = argv[++i];
        // Parsing is put off until a branch asks for it, since the value of --server is a host
        // name and no number.
        auto integer = [&] {
            auto parsed = number::parseInteger(value);
            if (!parsed)
                usage("expected an integer");
            return *parsed;
        };
        auto real = [&] {
            auto parsed = number::parseReal(value);
            if (!parsed)
                usage("expected a number");
            return *parsed;
        };
        if (flag == "--server")
            server = std::string(value);
        else if (flag == "--port")
            port = integer();
        else if (flag == "--family")
            switch (integer()) {
                case 4:
                    family = IpFamily::ipv4;
                    break;
                case 6:
                    family = IpFamily::ipv6;
                    break;
                default:
                    usage("expected 4 or 6");
            }
        else if (flag == "--packets")
            packets = integer();
        else if (flag == "--interval-us")
            intervalUs = integer();
        else if (flag == "--delay-ms")
            delayMs = real();
        else if (flag == "--random-delay-ms")
            randomDelayMs = real();
        else
            usage("unknown option");
    }

    // Declared out here so that the server lives to the end of main and, being older than the
    // session, is destroyed after it.
    std::optional<lab::TwampLabServer> labServer;
    if (!server) {
        lab::TwampLabOptions options;
        options.bindAddress = family == IpFamily::ipv6 ? "::1" : "127.0.0.1";
        // Rounds to whole microseconds: 20.0 ms becomes 20000 us, and 0.0004 ms becomes 0.
        options.addedDelay = std::chrono::microseconds(std::llround(delayMs * 1000.0));
        options.randomDelay = std::chrono::microseconds(std::llround(randomDelayMs * 1000.0));
        labServer.emplace(options);
        labServer->start();
        server = options.bindAddress;
        // The port comes from the started server, so a --port given without --server is
        // overwritten.
        port = labServer->controlPort();
    } else if (port == 0) {
        // Port 0 stands for "not given", so an explicit --port 0 ends up here too. 862 is the
        // registered TWAMP control port.
        port = 862;
    }

    PeerService service;
    service.serviceName = ServicesEnum::twamp;
    service.hostname = *server;
    service.ports = std::vector<int64_t>{port};
    TwampContext context(service, false, std::nullopt, port, family);
    context.packetCount = packets;
    context.intervalDurationUs = intervalUs;

    std::vector<TestPacket> samples;
    TwampControllerImpl session(context);
    // Must be registered before startMeasurement(), or the packets of the train would have no
    // receiver. The callback writes to samples by reference, which is why samples is declared
    // ahead of the session.
    session.dataStream([&](const TestPacket& packet) { samples.push_back(packet); });
    const LmapResultPtr result = session.startMeasurement();
    session.close();
    if (result->error) {
        std::printf("session failed: %s\n", result->error->message.c_str());
        return 1;
    }
    // The reference form of dynamic_cast throws std::bad_cast if the result is of another type.
    auto& twamp = dynamic_cast<TwampResult&>(*result);
    // The reported loss, RTT median and jitter median are read from twamp only after this pass
    // over the collected samples.
    PacketTrainProcessor<TwampMeasurement> processor(twamp, context.packetCount);
    processor.processTestPacketList(samples);

    std::vector<double> rtts;
    for (const auto& row : twamp.values)
        rtts.push_back(static_cast<double>(row->rttUs) / 1000.0);
    std::vector<double> lateness;
    for (int64_t late : session.testService().sendLatenessUs())
        lateness.push_back(static_cast<double>(late) / 1000.0);
    // From the measured microseconds in sequence order: the reported jitter
    // works on RTTs cut to two significant digits, which hides sub-millisecond
    // jitter altogether on a 20 ms path.
    std::vector<std::pair<int64_t, int64_t>> bySequence;
    for (const auto& row : twamp.values)
        bySequence.emplace_back(row->senderSeqNum, row->rttUs);
    // Stable, so rows with the same sequence number keep the order they had in twamp.values.
    std::stable_sort(bySequence.begin(), bySequence.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<double> jitters;
    // Each row is compared with the one before it, so n rows give n - 1 values and fewer than two
    // give none. RTTs of 20100, 20350 and 20050 us yield 0.25 and 0.3 ms. Where a packet was lost,
    // the rows on both sides of the gap are compared.
    for (std::size_t i = 1; i < bySequence.size(); ++i) {
        jitters.push_back(
            static_cast<double>(std::llabs(bySequence[i].second - bySequence[i - 1].second)) /
            1000.0);
    }

    const int64_t sent = session.testService().packetsSent();
    std::printf("server            %s port %lld\n", server->c_str(), static_cast<long long>(port));
    std::printf("sent              %lld\n", static_cast<long long>(sent));
    std::printf("received          %zu\n", twamp.values.size());
    std::printf("loss              %s\n", optionalText(twamp.packetLossPercentage, " %").c_str());
    std::printf("rtt median        %s (reported %s)\n", ms(percentile(rtts, 0.5)).c_str(),
                optionalText(twamp.rttMedianMs, " ms").c_str());
    std::printf("rtt p90           %s\n", ms(percentile(rtts, 0.9)).c_str());
    // Below the added delay means a stamp is wrong: nothing travels faster than the hold.
    std::printf("rtt min           %s\n", ms(percentile(rtts, 0.0)).c_str());
    std::printf("jitter median     %s (reported %s)\n", ms(percentile(jitters, 0.5)).c_str(),
                optionalText(twamp.jitterMedianMs, " ms").c_str());
    // On an empty vector max_element returns end() and back() has no element, hence the two
    // guards; percentile() has its own. A last value close to the maximum and far above the median
    // points to a lag that grew over the train.
    std::printf(
        "pacing lateness   median %s, p99 %s, max %s, last packet %s\n",
        ms(percentile(lateness, 0.5)).c_str(), ms(percentile(lateness, 0.99)).c_str(),
        ms(lateness.empty() ? std::nan("") : *std::max_element(lateness.begin(), lateness.end()))
            .c_str(),
        ms(lateness.empty() ? std::nan("") : lateness.back()).c_str());
    if (labServer) {
        // Half of the random delay counts as its middle, which fits a delay spread evenly from 0
        // to the maximum. With 20 ms fixed and 10 ms random the expected median is 25 ms, so a
        // measured 25.3 ms prints an error of 0.3 ms. Skipped for a remote server, which the delay
        // options do not reach.
        const double error = percentile(rtts, 0.5) - delayMs - randomDelayMs / 2.0;
        std::printf("rtt error against the configured delay: %s (configured %s)\n",
                    ms(error).c_str(), ms(delayMs + randomDelayMs / 2.0).c_str());
    }
    return 0;
}
