#pragma once

#include <cstdint>
#include <span>

namespace tavri {

// The integer that a raw socket option read returned: byte i counts 256^i.
int64_t getIntFromSendBufUint8List(std::span<const uint8_t> bytes);

// The stream's send and receive buffer sizes (SO_SNDBUF, SO_RCVBUF), read
// as raw option bytes; 0 when the read fails.
int64_t getSndBuffer(int fd);
int64_t getRcvBuffer(int fd);

}  // namespace tavri
