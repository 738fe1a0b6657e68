// Arbitrary bytes through the readers of a bandwidth server's replies: the
// booking reply either fills the context within its bounds or fails with
// SessionSetupException and leaves it untouched; the upload record either
// reads or fails with its own errors. Nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "tavri_common/json.h"
#include "tcpbw_client/session_start_response.h"

namespace {

void checkBooking(const tavri::Json& value) {
    tavri::TcpbwContext context;
    try {
        tavri::parseSessionStartResponse(context, value);
    } catch (const tavri::SessionSetupException&) {
        if (context.measurementPeerAddr || context.numOfStreams != 6)
            std::abort();
        return;
    }
    const bool bounded = context.measurementPeerPort >= 1 && context.measurementPeerPort <= 65535 &&
                         context.numOfStreams >= 0 && context.numOfStreams <= 64 &&
                         context.testLength >= 1 && context.testLength <= 60 &&
                         context.samplingPeriod >= 10 && context.samplingPeriod <= 10'000;
    if (!bounded || !context.measurementPeerAddr)
        std::abort();
    if (context.sessionId) {
        for (unsigned char c : *context.sessionId) {
            if (c < 0x20 || c > 0x7E)
                std::abort();
        }
    }
}

void checkUploadRecord(const tavri::Json& value) {
    try {
        for (const auto& row : tavri::readUploadSamples(value)) {
            if (tavri::DesktopTcpBandwidthMeasure::fromJson(row.toJson()) != row)
                std::abort();
        }
    } catch (const std::invalid_argument&) {
    } catch (const tavri::JsonConversionError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavri::Json value;
    try {
        value = tavri::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tavri::JsonConversionError&) {
        return 0;
    }
    checkBooking(value);
    checkUploadRecord(value);
    return 0;
}
