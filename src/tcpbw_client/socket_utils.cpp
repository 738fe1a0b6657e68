/*
 * Reads a socket's kernel buffer sizes as raw bytes and assembles them into integers, lowest byte
 * first.
 */
#include "tcpbw_client/socket_utils.h"

#include <sys/socket.h>

#include <array>

namespace tavri {
namespace {

int64_t readRawOption(int fd, int option) {
    std::array<uint8_t, 10> bytes{};
    socklen_t length = bytes.size();
    if (::getsockopt(fd, SOL_SOCKET, option, bytes.data(), &length) != 0)
        return 0;
    // The kernel has set length to the bytes it wrote, so the unused tail is not decoded. Bytes 0,
    // 0, 4, 0 give 4 * 65536 = 262144.
    return getIntFromSendBufUint8List(std::span<const uint8_t>(bytes.data(), length));
}

}  // namespace

int64_t getIntFromSendBufUint8List(std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    // Ten bytes would overflow; only the first eight can carry a size.
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return static_cast<int64_t>(value);
}

int64_t getSndBuffer(int fd) {
    return readRawOption(fd, SO_SNDBUF);
}
int64_t getRcvBuffer(int fd) {
    return readRawOption(fd, SO_RCVBUF);
}

}  // namespace tavri
