// Arbitrary text as the ping utility's output, whole and as it streams in. Once the output
// has ended there is always an event; an event read from complete lines is the one read
// from any longer output and from the ended output, so the first event settled while the
// output streams in is the one the whole output gives. A reply's time is a finite,
// non-negative latency, and no event holds more than one line, but for an error of the
// whole output.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "tavri_network_diagnostic/icmp_diagnostics.h"

namespace {

using tavri::diagnostic::PingEvent;

void checkEvent(const PingEvent& event, std::string_view output) {
    const bool wholeOutput = event.text == output;
    if (!wholeOutput && event.text.find('\n') != std::string::npos)
        std::abort();
    if (event.kind == PingEvent::Kind::reply && (!std::isfinite(event.timeMs) || event.timeMs < 0))
        std::abort();
    if (event.kind == PingEvent::Kind::summary && event.received < 0)
        std::abort();
    const auto outcome = tavri::diagnostic::pingOutcome(event);
    if (!std::isfinite(outcome.averageResponseTime) || outcome.averageResponseTime < 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const std::optional<PingEvent> ended = tavri::diagnostic::firstPingEvent(output, true);
    if (!ended)
        std::abort();
    checkEvent(*ended, output);

    const std::optional<PingEvent> streaming = tavri::diagnostic::firstPingEvent(output, false);
    if (streaming && !(*streaming == *ended))
        std::abort();
    // The output as it may have arrived so far: cut where its first byte says.
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    const std::optional<PingEvent> early =
        tavri::diagnostic::firstPingEvent(output.substr(0, cut), false);
    if (early && !(streaming && *early == *streaming))
        std::abort();
    return 0;
}
