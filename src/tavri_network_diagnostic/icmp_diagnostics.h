// The diagnostic's last probe: one ping of the local gateway, when the outside world cannot
// be reached, to tell a dead gateway from a dead path beyond it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

namespace tavri::diagnostic {

struct PingProbeOutcome {
    double averageResponseTime = 0.0;  // ms, with fractions
    bool receivedResponse = false;

    bool operator==(const PingProbeOutcome&) const = default;
};

// One event of the ping utility's output: an echo reply, the closing summary, or an error.
struct PingEvent {
    enum class Kind { reply, summary, error };
    Kind kind = Kind::error;
    double timeMs = 0.0;  // a reply's time
    int received = 0;     // a summary's count of replies
    std::string text;     // the line (or the whole output, for an error without one)

    bool operator==(const PingEvent&) const = default;
};

// The first event of iputils ping's output so far. Without `ended`, only complete lines
// count and the absence of an event means "not yet"; once the output has ended, output
// without a reply, a summary or an error line is an error event holding the whole output.
std::optional<PingEvent> firstPingEvent(std::string_view output, bool ended);

// A reply, or a summary of exactly one reply, is a response; the latency is a reply's time.
PingProbeOutcome pingOutcome(const PingEvent& event);

class IcmpDiagnostics {
  public:
    // The utility waits 2 s for its one echo; this bounds the whole process.
    static constexpr std::chrono::milliseconds defaultProcessTimeout{5000};

    explicit IcmpDiagnostics(std::chrono::milliseconds processTimeout = defaultProcessTimeout,
                             std::string program = "ping");

    // Runs `ping -n -c 1 -W 2 <host>` without blocking the UI loop and reads only its first
    // event, whose reply or summary goes to the standard output. Never fails.
    QCoro::Task<PingProbeOutcome> performPingAgainstHost(std::string host) const;

  private:
    std::chrono::milliseconds processTimeout_;
    std::string program_;
};

}  // namespace tavri::diagnostic
