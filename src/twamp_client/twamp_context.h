// twamp_client: the TWAMP session as it runs inside a test worker: the
// context of one session, the control exchange, the test packets and the
// session's LMAP result.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "tavri_common/enums.h"
#include "tavri_common/peer_records.h"
#include "tavri_net/socket_io.h"

namespace tavri {

// The parameters and state of one TWAMP session. Built on the UI side and
// handed to the worker as a copy; from then on only the worker writes it.
struct TwampContext {
    IpFamily family = IpFamily::ipv4;
    int64_t packetCount = 200;
    int64_t packetSizeBytes = 128;
    int64_t intervalDurationUs = 30'000;
    int64_t lossThresholdUs = 2'000'000;
    int64_t controlPort = 0;
    PeerService service;
    std::optional<int64_t> reflectorPort;
    std::optional<int64_t> senderPort;
    bool isUnderLoad = false;
    std::optional<io::SocketAddress> serverAddress;

    TwampContext() = default;
    // A train of 200 packets, or 750 when a measurement duration is given
    // (its value is not consulted); under load the loss threshold is shorter.
    TwampContext(PeerService service, bool isUnderLoad,
                 std::optional<std::chrono::milliseconds> measurementDuration, int64_t controlPort,
                 IpFamily family);

    const std::string& hostName() const;
    int addressFamily() const;
};

}  // namespace tavri
