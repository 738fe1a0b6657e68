// Runs functions on the event loop of the thread that made the executor.
// Workers, the HTTP engine's I/O thread and lookup threads hand their
// outcomes back through one of these; after shutdown() what is still
// posted is dropped, so a late outcome never reaches a dead owner.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

    // Called by the thread whose loop is about to end for good (the program's
    // exit, once the loop has had its last turns): from then on every executor
    // of that thread, made before or after, refuses what is posted to it, and
    // one shut down keeps its context rather than hand it to the loop to
    // delete. A thread that outlived the exit's bounds may still finish
    // something, but it never reaches into a loop, or a dispatcher, that is
    // going away with the application object. When this returns, no post to
    // the thread is still under way. Once per process.
    static void closeThisThreadsLoop();

    struct Queue;

  private:
    const std::thread::id home_;
    std::mutex mutex_;
    QObject* context_ = nullptr;
    std::shared_ptr<Queue> queue_;
};

}  // namespace tavri
