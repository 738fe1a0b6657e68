// The ping probe: the utility's output read as events, and one real ping of loopback.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/run_task.h"
#include "tavri_network_diagnostic/icmp_diagnostics.h"

namespace tavri::diagnostic {
namespace {

using Kind = PingEvent::Kind;

// Neither this line nor the statistics heading is an event. The cases put them before the
// interesting line to show that the parser passes over them.
constexpr const char* kHeader = "PING 192.0.2.1 (192.0.2.1) 56(84) bytes of data.\n";
constexpr const char* kStatistics = "\n--- 192.0.2.1 ping statistics ---\n";

// The first event in the output decides. The first row holds a reply and a summary and gives the
// reply with its time; the unreachable host gives an error although a summary follows.
TEST(PingOutput, FirstEventAndOutcome) {
    const struct {
        const char* what;
        std::string output;
        Kind kind;
        // The time in ms, then whether the host answered. Times are rounded to microseconds:
        // 12.3456 ms is 12345.6 µs, rounded to 12346, so 12.346. The time 1e306 ms would be 1e309
        // µs, more than a double can hold, and counts as an error. A summary has no time of its
        // own, so 1 received gives 0.0 and true.
        PingProbeOutcome outcome;
    } cases[] = {
        {"a reply with fractional ms",
         std::string(kHeader) + "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=0.067 ms\n" +
             kStatistics + "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n",
         Kind::reply,
         {0.067, true}},
        {"a reply of several ms",
         std::string(kHeader) + "64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=12.3456 ms\n",
         Kind::reply,
         {12.346, true}},
        {"a summary with 1 received",
         std::string(kHeader) + kStatistics +
             "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n",
         Kind::summary,
         {0.0, true}},
        {"a summary with 0 received",
         std::string(kHeader) + kStatistics +
             "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n",
         Kind::summary,
         {0.0, false}},
        {"an unreachable host before the summary",
         std::string(kHeader) + "From 192.0.2.254 icmp_seq=1 Destination Host Unreachable\n" +
             kStatistics + "1 packets transmitted, 0 received, +1 errors, 100% packet loss\n",
         Kind::error,
         {0.0, false}},
        {"an error text",
         "ping: nowhere.test: Name or service not known\n",
         Kind::error,
         {0.0, false}},
        {"output without any event", "something else entirely", Kind::error, {0.0, false}},
        {"a reply time that overflows once rounded to microseconds",
         std::string(kHeader) + "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=1e306 ms\n",
         Kind::error,
         {0.0, false}},
    };
    for (const auto& c : cases) {
        // The flag says that the output has ended. Only then does text without a known event, or
        // without a final newline, turn into an error; otherwise more could still come.
        const std::optional<PingEvent> event = firstPingEvent(c.output, true);
        ASSERT_TRUE(event) << c.what;
        EXPECT_EQ(event->kind, c.kind) << c.what;
        EXPECT_EQ(pingOutcome(*event), c.outcome) << c.what;
    }
}

TEST(PingOutput, OnlyCompleteLinesCountWhileTheOutputGoesOn) {
    const std::string partial = std::string(kHeader) + "64 bytes from 192.0.2.1: icmp_seq=1 ttl";
    // The text stops in the middle of the reply line, before its time. Reading it now would lose
    // the time, so the answer is no event yet, not an error.
    EXPECT_FALSE(firstPingEvent(partial, false));
    EXPECT_FALSE(firstPingEvent("", false));
    const auto event = firstPingEvent(partial + "=64 time=0.5 ms\n", false);
    ASSERT_TRUE(event);
    // The event's text is the completed line alone, without the header before it or the newline
    // after it.
    EXPECT_EQ(event->text, "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=0.5 ms");
}

// Starts the machine's real ping utility, which must be installed and permitted to reach loopback.
TEST(PingProbe, LoopbackAnswers) {
    const IcmpDiagnostics probe;
    const PingProbeOutcome outcome =
        test::runTask([&] { return probe.performPingAgainstHost("127.0.0.1"); });
    EXPECT_TRUE(outcome.receivedResponse);
    // Loopback can answer so fast that the time is close to zero, so only a negative time is
    // wrong.
    EXPECT_GE(outcome.averageResponseTime, 0.0);
}

TEST(PingProbe, AMissingUtilityOrAnOptionLikeHostGivesNoResponse) {
    // A utility that can't be started counts as no response; the probe must not throw.
    const IcmpDiagnostics missing(std::chrono::seconds(5), "/nonexistent/ping");
    EXPECT_EQ(test::runTask([&] { return missing.performPingAgainstHost("127.0.0.1"); }),
              (PingProbeOutcome{0.0, false}));
    const IcmpDiagnostics probe;
    // On a command line ping would read -f as an option, not as a destination. Such a host has to
    // end as no response too.
    EXPECT_EQ(test::runTask([&] { return probe.performPingAgainstHost("-f"); }),
              (PingProbeOutcome{0.0, false}));
}

}  // namespace
}  // namespace tavri::diagnostic
