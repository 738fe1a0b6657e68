// tavri_measurement: packet-train analysis and the test workers. Each TWAMP
// session and each TCP bandwidth test runs in a worker thread of its own;
// the UI side holds a controller that talks to it only through messages:
// parameters and "cancel" in; samples, the final result, "closeStream" and
// error objects out, delivered on the UI loop in the order sent. The UI
// side never waits for a worker's thread (worker_threads.h).
#pragma once

#include <poll.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include <QCoroTask>
#include <QObject>

#include "tavri_common/async/loop_executor.h"
#include "tavri_common/async/replay_stream.h"
#include "tavri_common/exceptions.h"
#include "tavri_common/logging.h"
#include "tavri_lmap_report/lmap_report.h"
#include "tavri_measurement/worker_threads.h"
#include "tavri_net/socket_io.h"

namespace tavri::worker {

struct Cancel {};
// Sent when the controller goes away: ends the test without further waits,
// and a worker still waiting for its parameters.
struct Shutdown {};

template <typename Params>
using Command = std::variant<Params, Cancel, Shutdown>;

// The worker's command port: the UI side pushes, the worker's poll loop
// wakes on fd().
template <typename Params>
class CommandQueue {
  public:
    CommandQueue() : event_(io::makeEventFd()) {}

    void push(Command<Params> command) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(command));
        }
        io::signalEventFd(event_.get());
    }

    std::deque<Command<Params>> takeAll() {
        io::drainEventFd(event_.get());
        std::lock_guard lock(mutex_);
        return std::exchange(queue_, {});
    }

    // The oldest command; the port stays readable while more are waiting.
    std::optional<Command<Params>> takeOne() {
        io::drainEventFd(event_.get());
        std::lock_guard lock(mutex_);
        if (queue_.empty())
            return std::nullopt;
        Command<Params> command = std::move(queue_.front());
        queue_.pop_front();
        if (!queue_.empty())
            io::signalEventFd(event_.get());
        return command;
    }

    int fd() const { return event_.get(); }

  private:
    io::Fd event_;
    std::mutex mutex_;
    std::deque<Command<Params>> queue_;
};

struct Ready {};
struct CloseStream {};
// An error object of the worker: logged on the UI side, never raised.
struct ErrorObject {
    std::string text;
};

template <typename Sample>
using Reply = std::variant<Ready, Sample, LmapResultPtr, CloseStream, ErrorObject>;

// What a worker-side test sees of its worker: the way out, and the
// command port to watch in its poll loop.
template <typename Params, typename Sample>
class WorkerLink {
  public:
    using Deliver = std::function<void(Reply<Sample>)>;

    WorkerLink(CommandQueue<Params>& commands, Deliver deliver)
        : commands_(commands), deliver_(std::move(deliver)) {}

    void sendSample(const Sample& sample) {
        deliver_(Reply<Sample>(std::in_place_type<Sample>, sample));
    }
    void sendResult(LmapResultPtr result) {
        deliver_(Reply<Sample>(std::in_place_type<LmapResultPtr>, std::move(result)));
    }
    void sendClose() { deliver_(Reply<Sample>(std::in_place_type<CloseStream>)); }
    void sendError(std::string text) {
        deliver_(Reply<Sample>(std::in_place_type<ErrorObject>, ErrorObject{std::move(text)}));
    }
    void sendReady() { deliver_(Reply<Sample>(std::in_place_type<Ready>)); }

    // The wake source for the test's poll loop: "cancel" and the shutdown
    // reach the test through these calls, on the worker's own thread.
    io::WakeSource wakeSource(std::function<void()> onCancel, std::function<void()> onShutdown) {
        return io::WakeSource{commands_.fd(), [this, onCancel = std::move(onCancel),
                                               onShutdown = std::move(onShutdown)] {
                                  for (auto& command : commands_.takeAll()) {
                                      // Parameters while a test runs are ignored: one test per
                                      // worker.
                                      if (std::holds_alternative<Cancel>(command) && onCancel)
                                          onCancel();
                                      if (std::holds_alternative<Shutdown>(command) && onShutdown)
                                          onShutdown();
                                  }
                              }};
    }

  private:
    CommandQueue<Params>& commands_;
    Deliver deliver_;
};

// The UI-side handle of one worker. The test itself is a runner that the
// worker calls with the parameters; it must send the final result and then
// "closeStream", and watch the link's wake source so that "cancel" reaches it.
template <typename Params, typename Sample>
class TestController : public CancellableTask {
  public:
    using Runner = std::function<void(Params, WorkerLink<Params, Sample>&)>;

    // Never waits for the worker: it may be inside a call that can not be
    // interrupted (a name lookup). It is told to end, nothing it sends from
    // now on reaches this controller, and its thread is joined off the UI loop.
    ~TestController() override {
        executor_->shutdown();
        commands_->push(Shutdown{});
    }
    TestController(const TestController&) = delete;
    TestController& operator=(const TestController&) = delete;

    // Sends "cancel"; a test that has already sent its result ignores it.
    bool cancel() override {
        commands_->push(Cancel{});
        return true;
    }

    // A view of the samples; several listeners may hold it.
    ReplayStream<Sample> stream() const { return samples_; }

    QCoro::Task<LmapResultPtr> getLmapData() {
        AsyncResult<LmapResultPtr> result = result_;
        co_return co_await result;
    }

  protected:
    // `workerName` names the worker's thread in log records.
    TestController(std::string loggerName, std::string errorText, std::string workerName)
        : loggerName_(std::move(loggerName)),
          errorText_(std::move(errorText)),
          workerName_(std::move(workerName)),
          commands_(std::make_shared<CommandQueue<Params>>()),
          executor_(std::make_shared<LoopExecutor>()) {}

    // Starts the worker thread and waits for its first message. A thread
    // that can not be started fails here, before anything else exists.
    QCoro::Task<void> startWorker(Runner runner) {
        auto commands = commands_;
        // Shared with the worker, which may outlive the controller: once the
        // controller has shut it down, what the worker posts is dropped.
        std::shared_ptr<LoopExecutor> executor = executor_;
        auto deliver = [executor, this](Reply<Sample> reply) {
            // Boxed: the job is a std::function, which copies what it holds.
            auto boxed = std::make_shared<Reply<Sample>>(std::move(reply));
            executor->post([this, boxed] { handle(std::move(*boxed)); });
        };
        startWorkerThread([commands, deliver, runner = std::move(runner), name = workerName_] {
            setWorkerName(name);
            WorkerLink<Params, Sample> link(*commands, deliver);
            runWorker(*commands, link, runner);
        });
        AsyncResult<bool> ready = ready_;
        co_await ready;
    }

    void sendParameters(Params params) { commands_->push(std::move(params)); }

  private:
    static void runWorker(CommandQueue<Params>& commands, WorkerLink<Params, Sample>& link,
                          const Runner& runner) {
        link.sendReady();
        bool accepting = true;
        for (;;) {
            // Waits for commands only: the controller always sends one last
            // Shutdown before it goes.
            pollfd fd{commands.fd(), POLLIN, 0};
            ::poll(&fd, 1, -1);
            // One at a time: a "cancel" right behind the parameters must stay
            // queued for the test, which watches the same port.
            while (auto command = commands.takeOne()) {
                if (std::holds_alternative<Shutdown>(*command))
                    return;
                if (std::holds_alternative<Cancel>(*command))
                    accepting = false;
                if (auto* params = std::get_if<Params>(&*command)) {
                    if (!accepting) {
                        // No test starts after a "cancel", but whoever waits
                        // for its result must learn that none comes.
                        link.sendClose();
                        return;
                    }
                    try {
                        runner(std::move(*params), link);
                    } catch (...) {
                        link.sendError(describeException(std::current_exception()));
                        link.sendClose();
                    }
                    return;
                }
            }
        }
    }

    void handle(Reply<Sample> reply) {
        if (std::holds_alternative<Ready>(reply)) {
            ready_.set(true);
        } else if (auto* sample = std::get_if<Sample>(&reply)) {
            samples_.add(*sample);
        } else if (auto* result = std::get_if<LmapResultPtr>(&reply)) {
            result_.set(*result);
        } else if (std::holds_alternative<CloseStream>(reply)) {
            // A worker that ended without its result (a test that failed
            // before it had one) must not leave getLmapData() waiting.
            result_.fail(std::make_exception_ptr(
                std::runtime_error(errorText_ + ": the test ended without a result")));
            // "closeStream" is the worker's last word: its thread ends right
            // after and is joined by the reaper.
            samples_.close();
        } else if (auto* error = std::get_if<ErrorObject>(&reply)) {
            Logger::get(loggerName_).severe(errorText_, error->text);
        }
    }

    std::string loggerName_;
    std::string errorText_;
    std::string workerName_;
    std::shared_ptr<CommandQueue<Params>> commands_;
    AsyncResult<bool> ready_;
    AsyncResult<LmapResultPtr> result_;
    ReplayStream<Sample> samples_;
    std::shared_ptr<LoopExecutor> executor_;
};

}  // namespace tavri::worker
