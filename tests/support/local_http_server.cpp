/*
 * Runs a cpp-httplib server on a thread of its own, so that a test can send real requests to it
 * from its own thread. start() binds first, then listens on that thread and returns once the
 * server runs; url() gives a usable address only after that. stop() and pause() share a flag under
 * one mutex, through which a handler that holds a reply back is woken when the server ends.
 */
#include "support/local_http_server.h"

#include <charconv>
#include <stdexcept>

namespace tavri::test {

LocalHttpServer::LocalHttpServer(std::string host)
    : server_(std::make_unique<httplib::Server>()), host_(std::move(host)), scheme_("http") {}

LocalHttpServer::LocalHttpServer(const CertificateFiles& certificates, std::string host)
    : server_(std::make_unique<httplib::SSLServer>(certificates.serverCertificate.c_str(),
                                                   certificates.serverKey.c_str())),
      host_(std::move(host)),
      scheme_("https") {
    if (!server_->is_valid())
        throw std::runtime_error("test HTTPS server: certificate or key not usable");
}

LocalHttpServer::~LocalHttpServer() {
    stop();
}

void LocalHttpServer::start() {
    // An idle kept-alive connection would hold stop() up for seconds; one
    // request per connection lets every test end at once.
    server_->set_keep_alive_max_count(1);
    // Binding happens here, before the thread exists, so the port is known and a failed bind
    // throws in the caller.
    port_ = server_->bind_to_any_port(host_);
    if (port_ <= 0)
        throw std::runtime_error("test HTTP server: cannot bind " + host_);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("test HTTP server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LocalHttpServer::stop() {
    {
        // Set under the mutex so that a handler between its check and its wait in pause() cannot
        // miss the wake-up. This must come before the join, which would otherwise sit out the
        // handler's pause. A second call finds no joinable thread and does nothing more.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string LocalHttpServer::url(const std::string& path) const {
    // An IPv6 host needs brackets to set its colons apart from the port's: "::1" becomes "[::1]".
    std::string hostPart = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    char digits[8];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port_);
    return scheme_ + "://" + hostPart + ":" + std::string(digits, end) + path;
}

bool LocalHttpServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // wait_for returns the flag's value, so a full pause gives true and a stop, even one made
    // before the call, gives false.
    return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

}  // namespace tavri::test
