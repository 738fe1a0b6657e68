/*
 * Checks when a StateHolder announces a new state and where the errors reported to it end up.
 * Emitting goes through the holder's comparison with the current state to a hook that records it;
 * errors go to one observer shared by the whole process, which a test must remove again.
 */
#include "tavri_core/state_holder.h"

#include "tavri_database/sql.h"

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
    // Keeps what reached the hook, so the test also sees that dropped states were not announced.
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
    // Removed before the stream it prints to goes out of scope; the error added next must print
    // nothing.
    installStateObserver(nullptr);
    counter.addError(error);
    EXPECT_EQ(console.str(), "storing the state failed\n");

    // Standard output is for what scripts read; the store's cause comes without its statement.
    installStateObserver(std::make_shared<TavriStateObserver>());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Only the message may show up, without the code 26 or the statement.
    counter.addError(std::make_exception_ptr(
        sql::SqliteError(26, "file is not a database", "PRAGMA user_version")));
    installStateObserver(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "file is not a database\n");
}

}  // namespace
}  // namespace tavri
