#include "dns_client/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tavri_common/async/loop_executor.h"
#include "tavri_common/shutdown.h"

namespace tavri::dns {
namespace {

// How long the program's shutdown waits for lookups still running: they hand
// their outcomes to the UI loop, which must not be gone when they do.
constexpr std::chrono::milliseconds kShutdownWait{1000};

// Never destroyed: a lookup left behind by its time limit may still end while the
// process exits, after static objects have been torn down.
struct InFlight {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

InFlight& inFlight() {
    static auto* const state = [] {
        auto* made = new InFlight;
        registerShutdownStep(
            "DNS lookups in flight", ShutdownLayer::dnsClient, kShutdownWait,
            [](std::chrono::milliseconds limit) { return waitForLookupsInFlight(limit); });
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
    InFlight& state = inFlight();
    std::unique_lock lock(state.mutex);
    return state.changed.wait_for(lock, limit, [&state] { return state.count == 0; });
}

// Shared by the awaiter (UI thread) and the worker. `settled` and `awaiting`
// are only touched on the UI thread, where both the worker's outcome and the
// timer arrive, so whichever comes first resumes the coroutine and the other
// finds it settled.
struct LookupWithin::Pending {
    // Made on the UI thread; the worker hands its outcome back through it.
    LoopExecutor executor;
    std::coroutine_handle<> handle;
    bool settled = false;
    bool awaiting = true;
    std::optional<LookupOutcome> outcome;

    void finish(LookupOutcome result) {
        if (!claim())
            return;
        outcome = std::move(result);
        handle.resume();
    }
    void timeOut() {
        if (claim())
            handle.resume();
    }

  private:
    bool claim() {
        if (settled || !awaiting)
            return false;
        settled = true;
        return true;
    }
};

LookupWithin::LookupWithin(std::shared_ptr<Resolver> resolver, std::string name, IpFamily family,
                           std::chrono::milliseconds limit, const Clock& clock)
    : resolver_(std::move(resolver)),
      name_(std::move(name)),
      family_(family),
      limit_(limit),
      clock_(&clock) {}

LookupWithin::LookupWithin(LookupWithin&&) noexcept = default;

LookupWithin::~LookupWithin() {
    if (pending_)
        pending_->awaiting = false;
}

void LookupWithin::await_suspend(std::coroutine_handle<> handle) {
    pending_ = std::make_shared<Pending>();
    pending_->handle = handle;

    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    // Resuming from a posted call rather than inside the timer's signal lets the
    // coroutine destroy the timer along with this awaiter.
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [pending = pending_] {
        pending->executor.post([pending] { pending->timeOut(); });
    });
    timer_->start(std::max(limit_, std::chrono::milliseconds(0)));

    changeInFlight(1);
    try {
        startWorker();
    } catch (...) {
        // No thread: the failure reaches the coroutine at its co_await.
        changeInFlight(-1);
        timer_.reset();
        throw;
    }
}

void LookupWithin::startWorker() {
    std::thread([resolver = resolver_, name = name_, family = family_, clock = clock_,
                 pending = pending_]() mutable {
        LookupOutcome outcome;
        try {
            outcome = resolver->lookup(name, family);
        } catch (const std::exception& e) {
            outcome.failure = LookupFailure{std::nullopt, e.what(), false};
        } catch (...) {
            outcome.failure = LookupFailure{std::nullopt, "unknown failure", false};
        }
        outcome.finishedMicros = clock->monotonicMicros();
        Pending& target = *pending;
        target.executor.post(
            [pending = std::move(pending), outcome = std::move(outcome)]() mutable {
                pending->finish(std::move(outcome));
            });
        changeInFlight(-1);
    }).detach();
}

LookupWithin lookupAnyFamilyWithin(std::shared_ptr<Resolver> resolver, std::string name,
                                   std::chrono::milliseconds limit, const Clock& clock) {
    return LookupWithin(std::make_shared<AnyFamilyResolver>(std::move(resolver)), std::move(name),
                        IpFamily::ipv4, limit, clock);
}

std::optional<LookupOutcome> LookupWithin::await_resume() {
    timer_.reset();
    return std::move(pending_->outcome);
}

}  // namespace tavri::dns
