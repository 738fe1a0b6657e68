#include "http_services/http_server_runner.h"

#include <charconv>
#include <stdexcept>

#include <httplib.h>

namespace tavri::lab {

HttpServerRunner::HttpServerRunner(std::string bindAddress)
    : server_(std::make_unique<httplib::Server>()), bindAddress_(std::move(bindAddress)) {}

HttpServerRunner::HttpServerRunner(const std::filesystem::path& certificate,
                                   const std::filesystem::path& key, std::string bindAddress)
    : server_(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())),
      bindAddress_(std::move(bindAddress)),
      secure_(true) {
    if (!server_->is_valid())
        throw std::runtime_error("HTTP server: certificate or key not usable");
}

HttpServerRunner::~HttpServerRunner() {
    stop();
}

void HttpServerRunner::start(uint16_t port) {
    // An idle kept-alive connection would hold stop() up for seconds; one
    // request per connection lets every server stop at once.
    server_->set_keep_alive_max_count(1);
    const int bound = port == 0 ? server_->bind_to_any_port(bindAddress_)
                                : (server_->bind_to_port(bindAddress_, port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error("HTTP server: cannot bind " + bindAddress_);
    port_ = static_cast<uint16_t>(bound);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("HTTP server: did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void HttpServerRunner::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string HttpServerRunner::url(const std::string& path) const {
    const std::string host =
        bindAddress_.find(':') != std::string::npos ? "[" + bindAddress_ + "]" : bindAddress_;
    char digits[8];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port_);
    return std::string(secure_ ? "https" : "http") + "://" + host + ":" + std::string(digits, end) +
           path;
}

bool HttpServerRunner::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

bool HttpServerRunner::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

}  // namespace tavri::lab
