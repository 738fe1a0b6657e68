// Loopback peers of the probes: a TCP listener that accepts connections and says nothing, a
// port nobody listens on, and a DNS responder that answers each query from a script.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tavri_net/socket_io.h"

namespace tavri::test {

class TcpListener {
  public:
    TcpListener();
    uint16_t port() const { return port_; }

  private:
    io::Fd socket_;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago: connections to it are refused.
uint16_t unusedTcpPort();

// True when a UDP socket can be bound to the port on every address: nobody holds it.
bool udpPortIsFree(uint16_t port);

class DnsResponder {
  public:
    // What the responder sends for one query, in order. A reply the probe must ignore
    // would change its outcome if it were taken.
    enum class Reply {
        answer,         // one A record, from the port the query came to
        wrongId,        // a name error under another transaction id
        fromOtherPort,  // the right answer, from another port
        nameError,      // response code 3, no records
    };

    // Each query gets the next entry of the script; the last one repeats.
    explicit DnsResponder(std::vector<std::vector<Reply>> script = {{Reply::answer}});
    ~DnsResponder();
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    uint16_t port() const { return port_; }
    int queries() const { return queries_.load(); }
    // The port the last query came from.
    std::optional<uint16_t> lastAskerPort() const;

  private:
    void serve();
    void reply(const std::vector<uint8_t>& query, const io::SocketAddress& asker,
               const std::vector<Reply>& replies);

    io::Fd socket_;
    io::Fd otherSocket_;
    io::Fd wake_;
    uint16_t port_ = 0;
    std::vector<std::vector<Reply>> script_;
    std::atomic<int> queries_{0};
    mutable std::mutex mutex_;
    std::optional<uint16_t> lastAskerPort_;
    std::thread thread_;
};

}  // namespace tavri::test
