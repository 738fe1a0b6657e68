/*
 * Picks the default transport: the one put in force by an override, or else the libcurl one. Each
 * install wraps whatever is in force, so overrides stack, and a reset drops the whole stack.
 */
#include <mutex>
#include <utility>

#include "tavri_common/http_client.h"

namespace tavri {
namespace {

struct Overrides {
    std::mutex mutex;
    std::shared_ptr<HttpTransport> inForce;
};

Overrides& overrides() {
    // Never destroyed: a worker may still make a client while static objects go away.
    static auto* state = new Overrides;
    return *state;
}

}  // namespace

std::shared_ptr<HttpTransport> defaultHttpTransport() {
    Overrides& state = overrides();
    std::lock_guard lock(state.mutex);
    return state.inForce ? state.inForce : curlHttpTransport();
}

void HttpOverrides::install(const Wrap& wrap) {
    Overrides& state = overrides();
    std::lock_guard lock(state.mutex);
    std::shared_ptr<HttpTransport> current = state.inForce ? state.inForce : curlHttpTransport();
    // The lock is held during this call, so wrap must not call defaultHttpTransport, install or
    // reset.
    state.inForce = wrap(std::move(current));
}

void HttpOverrides::reset() {
    Overrides& state = overrides();
    std::lock_guard lock(state.mutex);
    state.inForce = nullptr;
}

}  // namespace tavri
