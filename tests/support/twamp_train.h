// A short, quick TWAMP train against a lab server, for the tests of the
// session and of its worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "twamp_client/twamp_context.h"

namespace tavri::test {

// `packets` packets 5 ms apart, waited for 150 ms after the last one.
inline TwampContext smallTrain(const std::string& host, uint16_t port, IpFamily family,
                               int64_t packets = 10) {
    PeerService service;
    service.serviceName = ServicesEnum::twamp;
    service.hostname = host;
    service.ports = std::vector<int64_t>{port};
    TwampContext context(service, false, std::nullopt, port, family);
    context.packetCount = packets;
    context.intervalDurationUs = 5'000;
    context.lossThresholdUs = 150'000;
    return context;
}

}  // namespace tavri::test
