// Holds every packet of one netfilter queue for a fixed time, then lets it go on, in
// the order it came: a delay line for a router namespace whose forward chain sends a
// direction's packets to the queue (iptables -j NFQUEUE --queue-num N).
//
//   packet_holder --queue N --delay-ms D
//
// Runs until SIGTERM or SIGINT. Only the packets' metadata crosses to this process, and
// segmentation-offload packets stay whole, so a fast path costs a few messages per
// millisecond. The queue is long enough for a second of packets at several Gbit/s; past
// that the kernel drops, as a full router queue would.
// The C library's network headers first: the kernel's headers below leave out what
// these already define.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netlink.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kQueueLength = 1u << 18;
constexpr int kSocketBuffer = 64 << 20;

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) {
    stopRequested = 1;
}

int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Held {
    uint32_t id;
    int64_t releaseNs;
};

struct State {
    int64_t delayNs = 0;
    std::deque<Held> held;
};

int onPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* context) {
    auto& state = *static_cast<State*>(context);
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (header != nullptr)
        state.held.push_back(Held{ntohl(header->packet_id), nowNs() + state.delayNs});
    return 0;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "packet_holder: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    long queue = -1;
    long delayMs = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--queue")
            queue = std::strtol(argv[i + 1], nullptr, 10);
        else if (flag == "--delay-ms")
            delayMs = std::strtol(argv[i + 1], nullptr, 10);
    }
    if (queue < 0 || queue > 65535 || delayMs < 0) {
        std::fprintf(stderr, "usage: packet_holder --queue N --delay-ms D\n");
        return 2;
    }
    State state;
    state.delayNs = delayMs * 1'000'000;

    nfq_handle* handle = nfq_open();
    if (handle == nullptr)
        fail("nfq_open");
    nfq_q_handle* queueHandle =
        nfq_create_queue(handle, static_cast<uint16_t>(queue), &onPacket, &state);
    if (queueHandle == nullptr)
        fail("queue " + std::to_string(queue));
    if (nfq_set_mode(queueHandle, NFQNL_COPY_META, 0) < 0)
        fail("copy mode");
    nfq_set_queue_maxlen(queueHandle, kQueueLength);
    // Whole offload packets: segmenting them for the queue would cost far more.
    nfq_set_queue_flags(queueHandle, NFQA_CFG_F_GSO, NFQA_CFG_F_GSO);
    const int fd = nfq_fd(handle);
    nfnl_rcvbufsiz(nfq_nfnlh(handle), kSocketBuffer);
    // A burst beyond the socket buffer loses those packets' messages (the kernel
    // drops the packets after its queue time-out); it must not end the holder.
    const int one = 1;
    setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::vector<char> buffer(1 << 20);
    while (!stopRequested) {
        timespec timeout{1, 0};
        if (!state.held.empty()) {
            const int64_t left = std::max<int64_t>(state.held.front().releaseNs - nowNs(), 0);
            timeout = timespec{static_cast<time_t>(left / 1'000'000'000),
                               static_cast<long>(left % 1'000'000'000)};
        }
        pollfd p{fd, POLLIN, 0};
        if (ppoll(&p, 1, &timeout, nullptr) < 0 && errno != EINTR)
            fail("poll");
        for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n <= 0)
                break;
            nfq_handle_packet(handle, buffer.data(), static_cast<int>(n));
        }
        // The queue hands out ids in order and every packet is held equally long, so
        // one verdict lets go of all that are due.
        const int64_t now = nowNs();
        std::optional<uint32_t> last;
        while (!state.held.empty() && state.held.front().releaseNs <= now) {
            last = state.held.front().id;
            state.held.pop_front();
        }
        if (last)
            nfq_set_verdict_batch(queueHandle, *last, NF_ACCEPT);
    }
    // Whatever is still held goes on at once.
    if (!state.held.empty())
        nfq_set_verdict_batch(queueHandle, state.held.back().id, NF_ACCEPT);
    nfq_destroy_queue(queueHandle);
    nfq_close(handle);
    return 0;
}
