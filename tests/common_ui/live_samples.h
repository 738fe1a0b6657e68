// States and live samples of the tests of the home screen's views.
#pragma once

#include <optional>

#include "tavri_common/measurement_records.h"
#include "tavri_core/measurement_controller_state.h"

namespace tavri::test {

// Builds controller states and measurement samples from the one or two values a test cares about,
// leaving the other fields at their defaults.
inline MeasurementControllerState stateOf(MeasurementStateKind kind,
                                          std::optional<Direction> direction = std::nullopt) {
    MeasurementControllerState state(kind);
    if (direction)
        state.direction = direction;
    return state;
}

inline TestPacket packetOfRtt(double rttMs) {
    TestPacket packet;
    // For an rttMs of 20 the sender's times are 1000 and 1020; the peer's two times are equal, so
    // no delay at the peer enters the round trip.
    packet.senderElapsedTimeMs = 1000;
    packet.senderReceiveElapsedTimeMs = 1000 + rttMs;
    packet.peerReceiveElapsedTimeMs = 500;
    packet.peerElapsedTimeMs = 500;
    return packet;
}

inline InstantBandwidthMeasure bandwidthOf(double bitsPerSecond, Direction direction) {
    InstantBandwidthMeasure sample;
    sample.bandwidthBitsps = bitsPerSecond;
    sample.direction = direction;
    return sample;
}

}  // namespace tavri::test
