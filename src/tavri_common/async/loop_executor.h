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
    // Owning thread; may be called from inside a posted function.
    void shutdown();

  private:
    std::mutex mutex_;
    QObject* context_ = nullptr;
    // Read and cleared on the owning thread only.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavri
