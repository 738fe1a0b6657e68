// Runs functions on the event loop of the thread that made the executor.
// Workers, the HTTP engine's I/O thread and lookup threads hand their
// outcomes back through one of these; after shutdown() what is still
// posted is dropped, so a late outcome never reaches a dead owner.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace tavri {

class LoopExecutor {
  public:
    LoopExecutor();  // on the thread whose loop runs the functions
    ~LoopExecutor();
    LoopExecutor(const LoopExecutor&) = delete;
    LoopExecutor& operator=(const LoopExecutor&) = delete;

    // Any thread; the functions run in the order posted.
    void post(std::function<void()> job);
    // Any thread, also from inside a posted function: the owner of an executor
    // may go with the last job that held it, wherever that job is released.
    void shutdown();

    struct Queue;

  private:
    std::mutex mutex_;
    QObject* context_ = nullptr;
    std::shared_ptr<Queue> queue_;
};

}  // namespace tavri
