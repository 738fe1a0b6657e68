#include "tavri_common/async/loop_executor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <deque>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace tavri {

// The jobs themselves wait here, under a lock of ours, and Qt's queue only
// carries a bare wake-up: the posting thread and the loop then meet at a lock
// that race checkers can see, which the inside of Qt's queue is not.
struct LoopExecutor::Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool open = true;

    // The next job, or none once shut down.
    std::function<void()> take() {
        std::lock_guard lock(mutex);
        if (!open || jobs.empty())
            return {};
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        return job;
    }

    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }

    // Taken out under the lock, destroyed outside it: a job may hold the last
    // reference to whatever owns the executor.
    std::deque<std::function<void()>> takeAll() {
        std::lock_guard lock(mutex);
        return std::exchange(jobs, {});
    }
};

namespace {

// The thread whose loop has ended, and the contexts its executors were left
// with. Never destroyed: threads the exit gave up on may post while statics go.
struct ClosedLoop {
    // Held shared by every post and shut-down, and alone by the closing, which
    // so waits for a post under way to have reached Qt's queue.
    std::shared_mutex gate;
    std::optional<std::thread::id> thread;
    std::mutex keptMutex;
    std::vector<QObject*> kept;
};

ClosedLoop& closedLoop() {
    static auto* loop = new ClosedLoop;
    return *loop;
}

// Lives on the executor's thread and runs one job per wake-up, in order. It
// holds the queue itself: the executor may be gone by the time it runs.
class JobContext final : public QObject {
  public:
    static inline const QEvent::Type kWakeUp =
        static_cast<QEvent::Type>(QEvent::registerEventType());

    explicit JobContext(std::shared_ptr<LoopExecutor::Queue> queue) : queue_(std::move(queue)) {}
    // The jobs a shutdown dropped go here, on the thread they were meant for.
    ~JobContext() override { queue_->takeAll(); }

  protected:
    // Only wake-ups come here. The event itself is not looked at: it was made
    // on the posting thread and reaches this one through Qt's queue alone.
    void customEvent(QEvent*) override {
        if (std::function<void()> job = queue_->take())
            job();  // and destroyed here, on this thread, before the next one
    }

  private:
    std::shared_ptr<LoopExecutor::Queue> queue_;
};

}  // namespace

LoopExecutor::LoopExecutor()
    : home_(std::this_thread::get_id()), queue_(std::make_shared<Queue>()) {
    context_ = new JobContext(queue_);
}

LoopExecutor::~LoopExecutor() {
    shutdown();
}

void LoopExecutor::post(std::function<void()> job) {
    // A job refused is destroyed with the parameter, after the locks are released.
    ClosedLoop& closed = closedLoop();
    std::shared_lock gate(closed.gate);
    if (closed.thread == home_)
        return;
    std::lock_guard lock(mutex_);
    if (!context_)
        return;
    {
        std::lock_guard queued(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
    }
    // Under the executor's lock: shutdown cannot hand the context to its loop
    // for deletion while the wake-up is being posted to it.
    QCoreApplication::postEvent(context_, new QEvent(JobContext::kWakeUp));
}

void LoopExecutor::shutdown() {
    ClosedLoop& closed = closedLoop();
    std::shared_lock gate(closed.gate);
    std::lock_guard lock(mutex_);
    if (!context_)
        return;
    queue_->close();
    if (closed.thread == home_) {
        // Its loop turns no more: a deletion handed to it would be one more post.
        std::lock_guard kept(closed.keptMutex);
        closed.kept.push_back(context_);
    } else {
        // Possibly called from one of the context's own events: the loop deletes it.
        context_->deleteLater();
    }
    context_ = nullptr;
}

void LoopExecutor::closeThisThreadsLoop() {
    ClosedLoop& closed = closedLoop();
    std::unique_lock gate(closed.gate);
    closed.thread = std::this_thread::get_id();
}

}  // namespace tavri
