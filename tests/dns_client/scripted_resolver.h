// A Resolver that answers from a script, so the counting and state rules of the
// checks run without a network. Rules match a fragment of the name (and,
// optionally, the family); the first matching rule gives the next of its steps,
// the last step repeating. Every call is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dns_client/resolver.h"
#include "tavri_common/clock.h"

namespace tavri::test {

struct ScriptStep {
    std::vector<dns::ResolvedAddress> addresses;
    std::optional<dns::LookupFailure> failure;
    bool hangs = false;                  // until release() (or 10 s at most)
    std::chrono::milliseconds delay{0};  // real time before answering
    int64_t fakeMicros = 0;              // moved on the fake clock, if there is one

    ScriptStep after(std::chrono::milliseconds d) const {
        ScriptStep s = *this;
        s.delay = d;
        return s;
    }
    ScriptStep taking(int64_t micros) const {
        ScriptStep s = *this;
        s.fakeMicros = micros;
        return s;
    }
};

// The address type follows the text: "IPv6" with a colon, else "IPv4"; "unix:x" gives "Unix".
inline ScriptStep answers(std::vector<std::string> addresses) {
    ScriptStep step;
    for (auto& a : addresses) {
        if (a.starts_with("unix:")) {
            step.addresses.push_back({a.substr(5), "Unix"});
        } else {
            step.addresses.push_back({a, a.find(':') != std::string::npos ? "IPv6" : "IPv4"});
        }
    }
    return step;
}
inline ScriptStep failsWith(std::optional<int64_t> code) {
    ScriptStep step;
    step.failure = dns::LookupFailure{code, "scripted failure", true};
    return step;
}
inline ScriptStep breaks() {
    ScriptStep step;
    step.failure = dns::LookupFailure{std::nullopt, "scripted breakage", false};
    return step;
}
inline ScriptStep hangs() {
    ScriptStep step;
    step.hangs = true;
    return step;
}

// getaddrinfo codes as this system numbers them.
inline constexpr int64_t kNotFound = -2;
inline constexpr int64_t kTemporary = -3;
inline constexpr int64_t kNoData = -5;
inline constexpr int64_t kSystemError = -11;

class ScriptedResolver final : public dns::Resolver {
  public:
    explicit ScriptedResolver(FakeClock* clock = nullptr) : clock_(clock) {}

    // Rules added later are tried first.
    void script(std::string fragment, std::optional<IpFamily> family,
                std::vector<ScriptStep> steps) {
        std::lock_guard lock(mutex_);
        rules_.insert(rules_.begin(), Rule{std::move(fragment), family, std::move(steps), 0});
    }
    // Runs on the worker thread before the step is used, with the call's index.
    void onCall(std::function<void(const std::string&, IpFamily, int)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    dns::LookupOutcome lookup(const std::string& name, IpFamily family) override {
        ScriptStep step = failsWith(kNotFound);
        std::function<void(const std::string&, IpFamily, int)> hook;
        int index = 0;
        {
            std::lock_guard lock(mutex_);
            index = static_cast<int>(calls_.size());
            calls_.emplace_back(name, family);
            hook = hook_;
            for (auto& rule : rules_) {
                if (name.find(rule.fragment) == std::string::npos ||
                    (rule.family && *rule.family != family))
                    continue;
                step = rule.steps[std::min(rule.used, rule.steps.size() - 1)];
                ++rule.used;
                break;
            }
        }
        if (hook)
            hook(name, family, index);
        if (clock_ != nullptr && step.fakeMicros > 0)
            clock_->advanceMicros(step.fakeMicros);
        if (step.hangs || step.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            const auto wait = step.hangs ? std::chrono::milliseconds(10'000) : step.delay;
            releasedChanged_.wait_for(lock, wait, [this] { return released_; });
        }
        return dns::LookupOutcome{step.addresses, step.failure};
    }

    std::vector<std::pair<std::string, IpFamily>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int callsWith(const std::string& fragment,
                  std::optional<IpFamily> family = std::nullopt) const {
        int count = 0;
        for (const auto& [name, f] : calls()) {
            if (name.find(fragment) != std::string::npos && (!family || *family == f))
                ++count;
        }
        return count;
    }
    // Ends every hanging or delayed lookup now.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        releasedChanged_.notify_all();
    }

  private:
    struct Rule {
        std::string fragment;
        std::optional<IpFamily> family;
        std::vector<ScriptStep> steps;
        std::size_t used;
    };
    FakeClock* clock_;
    mutable std::mutex mutex_;
    std::condition_variable releasedChanged_;
    bool released_ = false;
    std::vector<Rule> rules_;
    std::vector<std::pair<std::string, IpFamily>> calls_;
    std::function<void(const std::string&, IpFamily, int)> hook_;
};

}  // namespace tavri::test
