// The seam between the resolver checks and the operating system's resolver.
// A Resolver does one blocking lookup; lookupWithin runs it on one of a few
// threads kept for lookups (reused run after run, and another started whenever
// none is free) and resumes the awaiting coroutine on the UI loop with its
// outcome, or with nothing once the time limit has passed since the lookup
// began. A lookup cannot be interrupted: one that outlives its limit finishes
// in the background on a thread of its own and its outcome is dropped. Tests
// script a Resolver to drive every path without a network.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QTimer>

#include "tavri_common/async/deadline.h"
#include "tavri_common/clock.h"
#include "tavri_common/enums.h"

namespace tavri::dns {

struct ResolvedAddress {
    std::string address;   // "192.0.2.1", "2001:db8::1"
    std::string typeName;  // the address type as the resolver names it: "IPv4", "IPv6", ...

    bool operator==(const ResolvedAddress&) const = default;
};

struct LookupFailure {
    // The resolver's error code (getaddrinfo's on this system); none when the failure has no code.
    std::optional<int64_t> code;
    std::string message;
    // False for a failure that is not the resolver's answer (the lookup itself broke).
    bool socketFailure = true;
};

struct LookupOutcome {
    std::vector<ResolvedAddress> addresses;
    std::optional<LookupFailure> failure;
    // When the lookup began and ended, on the monotonic clock, stamped on the
    // lookup's own thread so that neither the hand-off to that thread nor a busy
    // UI loop lengthens the measured time.
    int64_t startedMicros = 0;
    int64_t finishedMicros = 0;
};

class Resolver {
  public:
    virtual ~Resolver() = default;
    // Blocking; runs on a worker thread, several at once.
    virtual LookupOutcome lookup(const std::string& name, IpFamily family) = 0;
    // The same for every address family at once. By default the IPv4 and the
    // IPv6 lookups joined: it fails only when both fail (with the IPv4 failure).
    virtual LookupOutcome lookupAnyFamily(const std::string& name);
};

// getaddrinfo with the family and one socket type (so each address comes once)
// and no address-configuration filter (loopback-only hosts still resolve).
class SystemResolver final : public Resolver {
  public:
    LookupOutcome lookup(const std::string& name, IpFamily family) override;
    LookupOutcome lookupAnyFamily(const std::string& name) override;
};

std::shared_ptr<Resolver> systemResolver();

// Lookups started by lookupWithin whose worker has not finished yet.
int lookupsInFlight();
// Waits until no lookup is in flight; false when some still are at the limit.
bool waitForLookupsInFlight(std::chrono::milliseconds limit);

// Awaitable: the lookup's outcome, or nullopt when `limit` passed first, counted
// from the lookup's start on its thread. Must be awaited on a thread that runs a
// Qt event loop. Raises std::runtime_error, the lookup not started, once the
// process's shutdown has stopped the lookups.
class LookupWithin {
  public:
    // `clock` stamps the start and the end of the lookup and must outlive it.
    LookupWithin(std::shared_ptr<Resolver> resolver, std::string name, IpFamily family,
                 std::chrono::milliseconds limit, const Clock& clock = Clock::system());
    ~LookupWithin();
    // Movable only before it is awaited.
    LookupWithin(LookupWithin&&) noexcept;
    LookupWithin& operator=(LookupWithin&&) = delete;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    std::optional<LookupOutcome> await_resume();

  private:
    void startWorker();

    std::shared_ptr<Resolver> resolver_;
    std::string name_;
    IpFamily family_;
    std::chrono::milliseconds limit_;
    const Clock* clock_;
    // Made with the awaitable, on the thread that awaits it; the worker settles it with the
    // outcome, the limit's timer with none.
    Deadline<std::optional<LookupOutcome>> outcome_;
    // Started once the worker reports the lookup's start; it goes after the wait, which drops
    // that report when it ends first.
    std::unique_ptr<QTimer> limitTimer_;
    std::optional<Deadline<std::optional<LookupOutcome>>::Awaiter> waiting_;
};

inline LookupWithin lookupWithin(std::shared_ptr<Resolver> resolver, std::string name,
                                 IpFamily family, std::chrono::milliseconds limit,
                                 const Clock& clock = Clock::system()) {
    return LookupWithin(std::move(resolver), std::move(name), family, limit, clock);
}

// As lookupWithin, through the resolver's lookupAnyFamily.
LookupWithin lookupAnyFamilyWithin(std::shared_ptr<Resolver> resolver, std::string name,
                                   std::chrono::milliseconds limit,
                                   const Clock& clock = Clock::system());

}  // namespace tavri::dns
