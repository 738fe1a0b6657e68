// A cpp-httplib server on loopback and an ephemeral port, running on its own
// thread for one test: plain HTTP, or HTTPS with test certificates.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/test_certificates.h"

namespace tavri::test {

class LocalHttpServer {
  public:
    // Plain HTTP.
    explicit LocalHttpServer(std::string host = "127.0.0.1");
    // HTTPS with the given server certificate and key.
    explicit LocalHttpServer(const CertificateFiles& certificates, std::string host = "127.0.0.1");
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Register handlers here before start().
    httplib::Server& server() { return *server_; }

    // Binds an ephemeral port and serves; throws when the server cannot start.
    void start();
    void stop();
    int port() const { return port_; }
    // "https://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path = "/") const;

    // For handlers that must hold a reply back: sleeps, but wakes at once when
    // the server stops so the test does not wait for it. False when stopped.
    bool pause(std::chrono::milliseconds duration);

  private:
    std::unique_ptr<httplib::Server> server_;
    std::string host_;
    std::string scheme_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
};

}  // namespace tavri::test
