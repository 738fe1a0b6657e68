// One cpp-httplib server on loopback (or any numeric address) serving on a
// thread of its own: plain HTTP, or HTTPS with the given PEM files. Every
// HTTP service of the lab runs on one, and tests that need handlers of their
// own use it directly. Every connection is served at once by a worker of its
// own, and the listen queue holds a thousand connects, so that many clients
// arriving together measure the lab's answers, not a queue in front of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tavri::lab {

class HttpServerRunner {
  public:
    // Plain HTTP.
    explicit HttpServerRunner(std::string bindAddress = "127.0.0.1");
    // HTTPS; throws std::runtime_error when the certificate or key is not usable.
    HttpServerRunner(const std::filesystem::path& certificate, const std::filesystem::path& key,
                     std::string bindAddress = "127.0.0.1");
    ~HttpServerRunner();
    HttpServerRunner(const HttpServerRunner&) = delete;
    HttpServerRunner& operator=(const HttpServerRunner&) = delete;

    // Handlers and settings go here before start().
    httplib::Server& server() { return *server_; }

    // Binds the port (0: an ephemeral one) and serves; throws
    // std::runtime_error when it cannot.
    void start(uint16_t port = 0);
    // Wakes every pause() and waits for the serving thread. Idempotent.
    void stop();

    uint16_t port() const { return port_; }
    bool secure() const { return secure_; }
    // "http(s)://127.0.0.1:<port>" (IPv6 in brackets) followed by the path.
    std::string url(const std::string& path = "") const;

    // For handlers that hold a reply back: sleeps, but wakes at once when the
    // server stops so that nobody waits for it. False when stopped.
    bool pause(std::chrono::milliseconds duration);
    bool stopping() const;

  private:
    std::unique_ptr<httplib::Server> server_;
    std::string bindAddress_;
    bool secure_ = false;
    uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
};

}  // namespace tavri::lab
