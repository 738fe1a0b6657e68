#include "dns_client/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "tavri_common/reused_threads.h"
#include "tavri_common/shutdown.h"

namespace tavri::dns {
namespace {

// How long the program's shutdown waits for lookups still running: they hand
// their outcomes to the UI loop, which must not be gone when they do.
constexpr std::chrono::milliseconds kShutdownWait{1000};

// Threads kept for the next check, which starts up to ten lookups at once. A lookup never
// waits for one: lookups beyond their time limit (getaddrinfo cannot be cancelled) keep
// theirs until they end, and a check that waited behind them would time its own lookups by
// how long those take.
constexpr std::size_t kKeptLookupThreads = 16;

// Never destroyed: a lookup left behind by its time limit may still end while the
// process exits, after static objects have been torn down.
struct InFlight {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    // Set by the shutdown: no lookup starts, and none that ends hands its outcome to the
    // loop, which may be gone by then.
    bool closed = false;
    ReusedThreads threads{"dns lookup", kKeptLookupThreads};

    bool waitForNone(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return count == 0; });
    }

    bool stop(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        const bool ended = waitForNone(limit);
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        return threads.stop(std::max(left, std::chrono::milliseconds{0})) && ended;
    }
};

InFlight& inFlight() {
    static auto* const state = [] {
        auto* made = new InFlight;
        // First used once the shutdown has begun, it starts stopped.
        stopAtShutdown("DNS lookups in flight", ShutdownLayer::dnsClient, kShutdownWait,
                       [made](std::chrono::milliseconds limit) { return made->stop(limit); });
        return made;
    }();
    return *state;
}

void changeInFlight(int delta) {
    InFlight& state = inFlight();
    {
        std::lock_guard lock(state.mutex);
        state.count += delta;
    }
    state.changed.notify_all();
}

std::string addressText(const sockaddr* address) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buffer,
                  sizeof buffer);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buffer,
                  sizeof buffer);
    }
    return buffer;
}

std::string typeName(int family) {
    switch (family) {
        case AF_INET:
            return "IPv4";
        case AF_INET6:
            return "IPv6";
        case AF_UNIX:
            return "Unix";
        default:
            return "unknown";
    }
}

LookupOutcome systemLookup(const std::string& name, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    // Without a socket type every address comes once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    LookupOutcome outcome;
    const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (code != 0) {
        outcome.failure = LookupFailure{code, ::gai_strerror(code), true};
        return outcome;
    }
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        outcome.addresses.push_back({addressText(entry->ai_addr), typeName(entry->ai_family)});
    }
    ::freeaddrinfo(list);
    return outcome;
}

// Lets LookupWithin, which asks for one family, run an any-family lookup.
class AnyFamilyResolver final : public Resolver {
  public:
    explicit AnyFamilyResolver(std::shared_ptr<Resolver> inner) : inner_(std::move(inner)) {}
    LookupOutcome lookup(const std::string& name, IpFamily) override {
        return inner_->lookupAnyFamily(name);
    }

  private:
    std::shared_ptr<Resolver> inner_;
};

}  // namespace

LookupOutcome Resolver::lookupAnyFamily(const std::string& name) {
    LookupOutcome v4 = lookup(name, IpFamily::ipv4);
    LookupOutcome v6 = lookup(name, IpFamily::ipv6);
    if (v4.failure && v6.failure)
        return v4;
    LookupOutcome joined;
    joined.addresses = std::move(v4.addresses);
    joined.addresses.insert(joined.addresses.end(), v6.addresses.begin(), v6.addresses.end());
    return joined;
}

LookupOutcome SystemResolver::lookup(const std::string& name, IpFamily family) {
    return systemLookup(name, family == IpFamily::ipv4 ? AF_INET : AF_INET6);
}

LookupOutcome SystemResolver::lookupAnyFamily(const std::string& name) {
    return systemLookup(name, AF_UNSPEC);
}

std::shared_ptr<Resolver> systemResolver() {
    static const auto resolver = std::make_shared<SystemResolver>();
    return resolver;
}

int lookupsInFlight() {
    InFlight& state = inFlight();
    std::lock_guard lock(state.mutex);
    return state.count;
}

bool waitForLookupsInFlight(std::chrono::milliseconds limit) {
    return inFlight().waitForNone(limit);
}

LookupWithin::LookupWithin(std::shared_ptr<Resolver> resolver, std::string name, IpFamily family,
                           std::chrono::milliseconds limit, const Clock& clock)
    : resolver_(std::move(resolver)),
      name_(std::move(name)),
      family_(family),
      limit_(limit),
      clock_(&clock) {}

LookupWithin::LookupWithin(LookupWithin&&) noexcept = default;

// A coroutine destroyed while it waits ends its wait here: the outcome is dropped.
LookupWithin::~LookupWithin() = default;

void LookupWithin::await_suspend(std::coroutine_handle<> handle) {
    limitTimer_ = std::make_unique<QTimer>();
    limitTimer_->setSingleShot(true);
    limitTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(limitTimer_.get(), &QTimer::timeout, limitTimer_.get(),
                     [outcome = outcome_] { outcome.settle(std::nullopt); });
    changeInFlight(1);
    try {
        startWorker();
    } catch (...) {
        // No thread at all: the failure reaches the coroutine at its co_await.
        changeInFlight(-1);
        throw;
    }
    waiting_.emplace(outcome_.wait());
    waiting_->await_suspend(handle);
}

void LookupWithin::startWorker() {
    {
        InFlight& state = inFlight();
        std::lock_guard lock(state.mutex);
        if (state.closed)
            throw std::runtime_error("no lookup of " + name_ + ": the program is exiting");
    }
    // The timer is only reached through the deadline's posts, which end with the wait.
    inFlight().threads.run([resolver = resolver_, name = name_, family = family_, clock = clock_,
                            limit = limit_, timer = limitTimer_.get(),
                            outcome = outcome_]() mutable {
        InFlight& state = inFlight();
        const auto began = std::chrono::steady_clock::now();
        const int64_t startedMicros = clock->monotonicMicros();
        {
            std::lock_guard lock(state.mutex);
            if (!state.closed) {
                // The limit is the lookup's own: it counts from here, not from the await.
                outcome.post([timer, limit, began] {
                    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - began);
                    timer->start(std::max(limit - spent, std::chrono::milliseconds{0}));
                });
            }
        }
        LookupOutcome found;
        try {
            found = resolver->lookup(name, family);
        } catch (const std::exception& e) {
            found.failure = LookupFailure{std::nullopt, e.what(), false};
        } catch (...) {
            found.failure = LookupFailure{std::nullopt, "unknown failure", false};
        }
        found.startedMicros = startedMicros;
        found.finishedMicros = clock->monotonicMicros();
        {
            // Under the lock, so that once the shutdown has closed the lookups nothing more is
            // posted to the loop. The deadline goes before the count drops: a shutdown waiting
            // for the count may then end the loop its executor lives on. Too late for the
            // limit, the outcome is dropped.
            std::lock_guard lock(state.mutex);
            const Deadline<std::optional<LookupOutcome>> target = std::move(outcome);
            if (!state.closed)
                target.settle(std::move(found));
            --state.count;
        }
        state.changed.notify_all();
    });
}

LookupWithin lookupAnyFamilyWithin(std::shared_ptr<Resolver> resolver, std::string name,
                                   std::chrono::milliseconds limit, const Clock& clock) {
    return LookupWithin(std::make_shared<AnyFamilyResolver>(std::move(resolver)), std::move(name),
                        IpFamily::ipv4, limit, clock);
}

std::optional<LookupOutcome> LookupWithin::await_resume() {
    std::optional<std::optional<LookupOutcome>> outcome = waiting_->await_resume();
    waiting_.reset();
    limitTimer_.reset();
    if (!outcome)
        return std::nullopt;
    return std::move(*outcome);
}

}  // namespace tavri::dns
