/*
 * Runs the system's ping utility for a single echo and turns its text output into a response flag
 * and a latency. Output is gathered as it arrives and searched line by line for the first reply,
 * summary or error; that event or the time limit ends the wait, and a process still running is
 * then killed. The signal handlers and the waiting coroutine share the output buffer and two
 * deadlines, one for the first event and one for the end of the process.
 */
#include "tavri_network_diagnostic/icmp_diagnostics.h"

#include <charconv>
#include <cmath>
#include <iostream>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "tavri_common/async/deadline.h"

namespace tavri::diagnostic {
namespace {

constexpr std::chrono::milliseconds kExitWait{1000};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=0.067 ms"
std::optional<PingEvent> replyEvent(std::string_view line) {
    const auto at = line.find("time=");
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view value = line.substr(at + 5);
    double ms = 0.0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // The latency is kept to whole microseconds, as the utility measures it; a time too
    // large for that overflows and is no latency either.
    const double rounded = std::round(ms * 1000.0) / 1000.0;
    // A number that cannot be read, a negative one, or one that overflows when scaled (1e308 times
    // 1000) makes the line an error instead of a reply of 0 ms. An ordinary 0.067 scales to 67,
    // rounds to 67 and comes back as 0.067.
    if (error != std::errc() || !std::isfinite(rounded) || ms < 0)
        return PingEvent{PingEvent::Kind::error, 0.0, 0, std::string(line)};
    return PingEvent{PingEvent::Kind::reply, rounded, 0, std::string(line)};
}

// "1 packets transmitted, 0 received, 100% packet loss, time 0ms"
std::optional<PingEvent> summaryEvent(std::string_view line) {
    if (line.find("packets transmitted") == std::string_view::npos)
        return std::nullopt;
    const auto at = line.find(" received");
    if (at == std::string_view::npos)
        return std::nullopt;
    // Walks back over the digits before the word: in "1 packets transmitted, 0 received" it stops
    // at the 0. Without a digit there the range is empty, from_chars fails and the line is no
    // summary.
    std::size_t start = at;
    while (start > 0 && isDigit(line[start - 1]))
        --start;
    int received = 0;
    const auto [end, error] = std::from_chars(line.data() + start, line.data() + at, received);
    if (error != std::errc() || end != line.data() + at)
        return std::nullopt;
    return PingEvent{PingEvent::Kind::summary, 0.0, received, std::string(line)};
}

// "ping: nowhere: Name or service not known", "From 192.0.2.1 icmp_seq=1 Destination Host
// Unreachable"
std::optional<PingEvent> errorEvent(std::string_view line) {
    if (!line.starts_with("ping:") && !line.starts_with("From "))
        return std::nullopt;
    return PingEvent{PingEvent::Kind::error, 0.0, 0, std::string(line)};
}

// Errors are tried first, so a line starting with "ping:" or "From " is an error even if it also
// holds "time=".
std::optional<PingEvent> eventOfLine(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (auto event = errorEvent(line))
        return event;
    if (auto event = replyEvent(line))
        return event;
    return summaryEvent(line);
}

}  // namespace

std::optional<PingEvent> firstPingEvent(std::string_view output, bool ended) {
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t newline = output.find('\n', start);
        // An unfinished line has to wait for its newline: "time=0.0" may be the beginning of
        // "time=0.067" and would give a wrong latency.
        if (newline == std::string_view::npos && !ended)
            break;
        const std::size_t end = newline == std::string_view::npos ? output.size() : newline;
        if (auto event = eventOfLine(output.substr(start, end - start)))
            return event;
        start = end + 1;
    }
    if (!ended)
        return std::nullopt;
    return PingEvent{PingEvent::Kind::error, 0.0, 0, std::string(output)};
}

PingProbeOutcome pingOutcome(const PingEvent& event) {
    switch (event.kind) {
        case PingEvent::Kind::reply:
            return PingProbeOutcome{event.timeMs, true};
        case PingEvent::Kind::summary:
            return PingProbeOutcome{0.0, event.received == 1};
        case PingEvent::Kind::error:
            break;
    }
    return PingProbeOutcome{};
}

IcmpDiagnostics::IcmpDiagnostics(std::chrono::milliseconds processTimeout, std::string program)
    : processTimeout_(processTimeout), program_(std::move(program)) {}

QCoro::Task<PingProbeOutcome> IcmpDiagnostics::performPingAgainstHost(std::string host) const {
    // A host text is never taken for one of the utility's options.
    if (host.empty() || host.starts_with('-'))
        co_return PingProbeOutcome{};
    // Declared before the process and so destroyed after it: the handlers refer to these locals,
    // and destroying a QProcess that still runs can emit finished once more.
    Deadline<PingEvent> first;
    Deadline<bool> exited;
    std::string output;
    QProcess process;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The utility's texts and decimal point follow the locale; the parser reads the C one.
    environment.insert("LC_ALL", "C");
    process.setProcessEnvironment(environment);
    // The utility writes its "ping:" errors to standard error; merging the channels brings them to
    // the same parser.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Each chunk is appended and the whole text searched again. Complete lines do not change, so
    // the first event found stays the same.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
        output += process.readAllStandardOutput().toStdString();
        if (auto event = firstPingEvent(output, false))
            first.settle(std::move(*event));
    });
    QObject::connect(&process, &QProcess::finished, &process, [&] {
        output += process.readAllStandardOutput().toStdString();
        if (auto event = firstPingEvent(output, true))
            first.settle(std::move(*event));
        exited.settle(true);
    });
    // Qt emits no finished signal for a program that failed to start, so both deadlines are
    // settled here. After a crash finished still comes and does it.
    QObject::connect(&process, &QProcess::errorOccurred, &process, [&](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        first.settle(
            PingEvent{PingEvent::Kind::error, 0.0, 0,
                      "cannot start " + program_ + ": " + process.errorString().toStdString()});
        exited.settle(true);
    });

    process.start(QString::fromStdString(program_),
                  QStringList{"-n", "-c", "1", "-W", "2", QString::fromStdString(host)});
    const std::optional<PingEvent> event = co_await first.wait(processTimeout_);

    // Only the first event counts: the rest of the run is not awaited.
    if (process.state() != QProcess::NotRunning) {
        // The end of the killed process is awaited on the event loop, for a limited time, because
        // the destructor of a running QProcess would block the thread until it exits.
        process.kill();
        co_await exited.wait(kExitWait);
    }
    // Disconnected only now, since the wait above needs the finished handler.
    process.disconnect();
    if (!event)
        co_return PingProbeOutcome{};
    if (event->kind != PingEvent::Kind::error)
        std::cout << event->text << std::endl;
    co_return pingOutcome(*event);
}

}  // namespace tavri::diagnostic
