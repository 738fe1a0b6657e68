#include "tavri_common/async/loop_executor.h"

#include <QObject>

namespace tavri {

LoopExecutor::LoopExecutor() : context_(new QObject) {}

LoopExecutor::~LoopExecutor() {
    shutdown();
}

void LoopExecutor::post(std::function<void()> job) {
    // Destroyed last, after the lock is released: the loop may have run the job
    // before invokeMethod returns, and a job may hold the last reference to
    // whatever owns this executor.
    auto held = std::make_shared<std::function<void()>>(std::move(job));
    std::lock_guard lock(mutex_);
    if (!context_)
        return;
    QMetaObject::invokeMethod(
        context_,
        [alive = alive_, held] {
            if (alive->load())
                (*held)();
        },
        Qt::QueuedConnection);
}

void LoopExecutor::shutdown() {
    std::lock_guard lock(mutex_);
    if (!context_)
        return;
    alive_->store(false);
    // Possibly called from one of the context's own events: the loop deletes it.
    context_->deleteLater();
    context_ = nullptr;
}

}  // namespace tavri
