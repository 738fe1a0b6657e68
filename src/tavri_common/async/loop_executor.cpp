#include "tavri_common/async/loop_executor.h"

#include <QObject>

namespace tavri {

LoopExecutor::LoopExecutor() : context_(new QObject) {}

LoopExecutor::~LoopExecutor() {
    shutdown();
}

void LoopExecutor::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (!context_)
        return;
    QMetaObject::invokeMethod(
        context_,
        [alive = alive_, job = std::move(job)] {
            if (*alive)
                job();
        },
        Qt::QueuedConnection);
}

void LoopExecutor::shutdown() {
    std::lock_guard lock(mutex_);
    if (!context_)
        return;
    *alive_ = false;
    // Possibly called from one of the context's own events: the loop deletes it.
    context_->deleteLater();
    context_ = nullptr;
}

}  // namespace tavri
