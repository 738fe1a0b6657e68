// Feeds arbitrary octets to every reader of what a TWAMP server sends:
// the control messages and the reflected test packets.
#include <cstddef>
#include <cstdint>
#include <span>

#include "twamp_client/twamp_messages.h"
#include "twamp_client/twamp_test_service.h"

namespace {

// A reference time chosen by the input, from before 1900 to past 2100.
int64_t referenceFrom(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8)
        return 1'767'225'600'000'000;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return static_cast<int64_t>(value % 8'000'000'000'000'000ULL) - 2'500'000'000'000'000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace tavri;
    const std::span<const uint8_t> bytes(data, size);
    try {
        ServerGreeting::parse(bytes).requireUnauthenticated();
    } catch (const TwampFailure&) {
    }
    try {
        twamp::parseServerStartAccept(bytes);
        twamp::parseAcceptSession(bytes);
        twamp::parseStartAckAccept(bytes);
    } catch (const TwampFailure&) {
    }
    const int64_t reference = referenceFrom(bytes);
    twamp::parseReflectedPacket(bytes, reference);

    static TwampTestService service;
    TwampContext context;
    context.packetCount = 200;
    context.packetSizeBytes = static_cast<int64_t>(size % 2 == 0 ? size : 128);
    service.handleTwampPacket(bytes, context, 0, reference);
    return 0;
}
