#include "tavri_core/state_holder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace tavri {
namespace {

class Counter final : public StateHolder<int> {
  public:
    Counter() : StateHolder("Counter", 0) {}
    using StateHolder::addError;
    using StateHolder::emitState;
    std::vector<int> announced;

  protected:
    void onStateEmitted(const int& state) override { announced.push_back(state); }
};

TEST(StateHolder, DropsAStateEqualToTheCurrentOneExceptTheVeryFirst) {
    Counter counter;
    EXPECT_TRUE(counter.emitState(0));  // equal to the initial state, but the first
    EXPECT_FALSE(counter.emitState(0));
    EXPECT_TRUE(counter.emitState(1));
    EXPECT_FALSE(counter.emitState(1));
    EXPECT_TRUE(counter.emitState(0));
    EXPECT_EQ(counter.announced, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(counter.state(), 0);
}

TEST(StateHolder, ReportedErrorsGoToTheProcesssObserverWhichPrintsThem) {
    Counter counter;
    const auto error = std::make_exception_ptr(std::runtime_error("storing the state failed"));
    counter.addError(error);  // no observer yet: nothing happens

    std::ostringstream console;
    installStateObserver(std::make_shared<TavriStateObserver>(&console));
    counter.addError(error);
    installStateObserver(nullptr);
    counter.addError(error);
    EXPECT_EQ(console.str(), "storing the state failed\n");
}

}  // namespace
}  // namespace tavri
