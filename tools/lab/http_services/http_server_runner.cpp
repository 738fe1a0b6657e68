#include "http_services/http_server_runner.h"

#include <sys/socket.h>

#include <charconv>
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

#include <httplib.h>

namespace tavri::lab {
namespace {

// Room for every connection that a test or benchmark opens at once: the
// library listens with a backlog of 5, and each connection the kernel drops
// from a full queue is only retried a second later.
constexpr int kListenBacklog = 1024;

// Serves every accepted connection at once: a free worker takes it, or a new
// worker starts for it. A fixed pool would hold connections back behind
// handlers that pause, and the clients would measure the wait.
class WorkerPerConnection : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size())
            workers_.emplace_back([this] { work(); });
        else
            wake_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
        }
        wake_.notify_all();
        for (auto& worker : workers_)
            worker.join();
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty())
                return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    // Only the accepting thread adds workers, and shutdown() joins them after it stopped.
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool shutdown_ = false;
};

}  // namespace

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
    server_->new_task_queue = [] { return new WorkerPerConnection; };
    int listener = -1;
    server_->set_socket_options([&listener](int fd) {
        httplib::default_socket_options(fd);
        listener = fd;
    });
    const int bound = port == 0 ? server_->bind_to_any_port(bindAddress_)
                                : (server_->bind_to_port(bindAddress_, port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error("HTTP server: cannot bind " + bindAddress_);
    port_ = static_cast<uint16_t>(bound);
    server_->set_socket_options(httplib::default_socket_options);
    // Listening again on a listening socket only sets its backlog anew.
    if (listener < 0 || ::listen(listener, kListenBacklog) != 0)
        throw std::runtime_error("HTTP server: cannot widen the listen backlog");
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
