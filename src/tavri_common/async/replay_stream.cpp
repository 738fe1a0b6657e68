#include "tavri_common/async/replay_stream.h"

#include <QTimer>

namespace tavri {

void resumeLater(std::coroutine_handle<> handle) {
    // A zero timer runs on the calling thread's event loop.
    QTimer::singleShot(0, [handle] { handle.resume(); });
}

}  // namespace tavri
