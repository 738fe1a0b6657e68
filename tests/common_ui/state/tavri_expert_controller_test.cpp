// Expert mode: the stored flag, and the switch that announces at once and stores afterwards.
#include "common_ui/state/tavri_expert_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <QCoroTask>

#include "support/gui_support.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "tavri_core/preference_store.h"
#include "tavri_core/tavri_storage_repository.h"

namespace tavri {
namespace {

TEST(ExpertFlagFromStoredText, OnlyExactlyTrueIsOn) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"true", true},        {"TRUE", false}, {"false", false}, {"", false},
        {std::nullopt, false}, {"1", false},    {" true", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(expertFlagFromStoredText(text), expected) << text.value_or("absent");
}

class ExpertControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This binary's tests make widgets: the application is the widget one.
        test::ensureGuiApplication();
        PreferenceStore::resetInstance(dir_.path() / "tavri" / "preferences.json");
    }
    void TearDown() override { PreferenceStore::resetInstance(dir_.path() / "closed" / "p.json"); }

    std::optional<std::string> stored() {
        return test::runTask(
            TavriStorageRepository{}.getValueByKey<std::string>(kTavriExpertActiveKey));
    }

    test::TempDir dir_;
};

TEST_F(ExpertControllerTest, AnnouncesBeforeTheWriteCompletesAndStoresTheText) {
    TavriExpertController controller(false);
    std::vector<bool> seen;
    QObject::connect(&controller, &TavriExpertController::stateChanged,
                     [&](bool expert) { seen.push_back(expert); });
    QCoro::Task<void> write = controller.toggle(true);
    EXPECT_EQ(seen, std::vector<bool>{true});  // announced while the write is under way
    EXPECT_TRUE(controller.state());
    test::runTask(std::move(write));
    EXPECT_EQ(stored(), "true");

    test::runTask(controller.toggle(true));
    EXPECT_EQ(seen, std::vector<bool>{true});  // an equal state is not announced again
    test::runTask(controller.toggle(false));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_EQ(stored(), "false");
}

TEST_F(ExpertControllerTest, AFailedWriteReachesTheCallerAndTheNewStateStays) {
    // A file where the store's folder should be: every write fails.
    std::ofstream(dir_.path() / "taken") << "not a folder";
    PreferenceStore::resetInstance(dir_.path() / "taken" / "tavri" / "preferences.json");
    TavriExpertController controller(false);
    EXPECT_THROW(test::runTask(controller.toggle(true)), std::system_error);
    EXPECT_TRUE(controller.state());
}

}  // namespace
}  // namespace tavri
