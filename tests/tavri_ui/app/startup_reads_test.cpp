/*
 * Writes the expert flag into a preference store, reads it back through the start-up read and
 * expects true for one exact text. An absent value and a file that cannot be opened must both read
 * as off, the latter with one warning in the log.
 */
#include "tavri_ui/app/startup_reads.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "common_ui/state/tavri_expert_controller.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "tavri_core/core_test_support.h"
#include "tavri_core/preference_store.h"

namespace tavri {
namespace {

TEST(StartupReads, TheExpertFlagIsOnlyTheExactTextTrueAndOffWhenUnreadable) {
    test::TempDir dir;
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"true", true}, {"TRUE", false}, {"false", false}, {"1", false}, {std::nullopt, false}};
    int index = 0;
    for (const auto& [stored, expected] : cases) {
        // A numbered folder per case keeps a stored value from reaching the next one, which
        // matters for the absent case.
        PreferenceStore::resetInstance(dir / std::to_string(index++) / "preferences.json");
        if (stored)
            test::runTask(PreferenceStore::instance()->set(kTavriExpertActiveKey, Json(*stored)));
        EXPECT_EQ(test::runTask(readStartupExpertFlag()), expected) << stored.value_or("absent");
    }

    PreferenceStore::resetInstance(dir / "failing" / "preferences.json");
    test::runTask(PreferenceStore::instance()->set(kTavriExpertActiveKey, Json("true")));
    // Resetting onto the same path makes the flag come from the file again, so the failing open is
    // met. The file holds "true", so a false result can only stem from the failure.
    PreferenceStore::resetInstance(dir / "failing" / "preferences.json");
    test::LogCapture capture;
    {
        test::FailingPreferenceReads failing(test::FailingPreferenceReads::At::open, EACCES);
        EXPECT_FALSE(test::runTask(readStartupExpertFlag()));
    }
    ASSERT_EQ(capture.recordsOf("Main").size(), 1u);
    EXPECT_EQ(capture.recordsOf("Main")[0].level, LogLevel::warning);
    PreferenceStore::resetInstance(dir / "closed.json");
}

}  // namespace
}  // namespace tavri
