// tavri_core/state_holder: the base of the objects that hold a state and announce each new
// one (the measurement controller), and the process's observer of their failures.
#pragma once

#include <exception>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tavri {

// Told of the failures that state holders report.
class StateObserver {
  public:
    virtual ~StateObserver() = default;
    virtual void onError(std::string_view holder, const std::exception_ptr& error) = 0;
};

// The observer of every state holder of the process; none until one is installed (the
// program's start-up installs TavriStateObserver). Used on the UI thread.
std::shared_ptr<StateObserver> stateObserver();
void installStateObserver(std::shared_ptr<StateObserver> observer);

// Prints a reported failure's cause on the console; reacts to nothing else.
class TavriStateObserver final : public StateObserver {
  public:
    // `console`: standard error when none is given (standard output carries what scripts
    // read); it must outlive the observer.
    explicit TavriStateObserver(std::ostream* console = nullptr);
    void onError(std::string_view holder, const std::exception_ptr& error) override;

  private:
    std::ostream* console_;
};

template <typename State>
class StateHolder {
  public:
    const State& state() const { return state_; }

  protected:
    StateHolder(std::string name, State initial)
        : name_(std::move(name)), state_(std::move(initial)) {}
    virtual ~StateHolder() = default;
    StateHolder(const StateHolder&) = delete;
    StateHolder& operator=(const StateHolder&) = delete;

    // Makes `next` the current state and announces it; a state equal to the current one is
    // dropped, except on the very first emission. True when it was announced.
    bool emitState(State next) {
        if (emitted_ && next == state_)
            return false;
        emitted_ = true;
        state_ = std::move(next);
        onStateEmitted(state_);
        return true;
    }

    // Hands a failure to the process's observer.
    void addError(const std::exception_ptr& error) const {
        if (auto observer = stateObserver())
            observer->onError(name_, error);
    }

    virtual void onStateEmitted(const State& state) = 0;

  private:
    std::string name_;
    State state_;
    bool emitted_ = false;
};

}  // namespace tavri
