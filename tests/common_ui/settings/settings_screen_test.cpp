// The settings: the colour-scheme rows over the theme holder (and without one), the
// geolocation switch over the location service, the long press on the version, the meter ID.
#include "common_ui/settings/settings_screen.h"

#include "common_ui/services/toaster.h"
#include "common_ui/settings/expert_settings.h"
#include "common_ui/settings/geolocation_settings.h"
#include "common_ui/settings/id_medidor.h"
#include "common_ui/settings/software_version_widget.h"
#include "common_ui/state/tavri_expert_controller.h"
#include "common_ui/state/theme_mode_holder.h"
#include "support/log_capture.h"
#include "support/screen_support.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_core/location_service.h"
#include "tavri_core/preference_store.h"
#include "tavri_design_system/controls/tavri_toggle.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/text_contrast.h"
#include "tavri_ui_base/provided.h"
#include "themed_window.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tavri {
namespace {

using namespace std::chrono_literals;

// Answers the permission the test sets and records the calls that change it.
class ScriptedLocation final : public LocationPlatform {
  public:
    // Both the check and the request answer with this value, so a request grants nothing by
    // itself: a denied permission stays denied until the test changes it.
    LocationPermission permission = LocationPermission::whileInUse;
    // Only the check, the request and the opening of the settings are recorded, in call order. The
    // other two operations leave no entry, so exact comparisons are not disturbed by them.
    std::vector<std::string> calls;

    // Constantly on, so the switch's state in these tests turns on the permission alone.
    QCoro::Task<bool> isLocationServiceEnabled() override { co_return true; }
    QCoro::Task<LocationPermission> checkPermission() override {
        calls.push_back("check");
        co_return permission;
    }
    QCoro::Task<LocationPermission> requestPermission() override {
        calls.push_back("request");
        co_return permission;
    }
    // What openAppSettings answers; false plays a desktop that has no such page to open.
    bool hasSettingsPage = true;
    QCoro::Task<bool> openAppSettings() override {
        calls.push_back("settings");
        co_return hasSettingsPage;
    }
    QCoro::Task<Position> getCurrentPosition(std::chrono::milliseconds) override {
        co_return Position{};
    }
};

// Builds the settings page over a real LocationService with a scripted platform beneath it, an
// expert controller that starts switched off, and an update callback that only counts. The page
// gets plain pointers to these members, which outlive the windows that the test bodies create.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureGuiApplication();
        PreferenceStore::resetInstance(folder_ / "preferences.json");
    }
    void TearDown() override { PreferenceStore::resetInstance(); }

    // Leaving themes null opens the page without a theme holder, which is a supported state with
    // its own test below.
    SettingsScreen* openPage(test::ThemedWindow& window, ThemeModeHolder* themes = nullptr) {
        SettingsScreenOptions options;
        options.themes = themes;
        options.location = &location_;
        options.expert = &expert_;
        options.startUpdate = [this] { ++updates_; };
        return window.show(new SettingsScreen(options));
    }

    test::TempDir folder_;
    // Declared before location_, which is constructed from it: members are initialised in
    // declaration order. The tests keep this pointer to change the answers while the page is open.
    std::shared_ptr<ScriptedLocation> platform_ = std::make_shared<ScriptedLocation>();
    LocationService location_{platform_};
    TavriExpertController expert_{false};
    int updates_ = 0;
};

// Rows 0, 1 and 2 stand for light, dark and system. The holder starts on dark and the clicks go to
// system and then light, so each click has to make a real change. Checking the mode and the
// selected row together covers both directions: the click reaches the holder, and the row shows
// what the holder has.
TEST_F(SettingsTest, TheColourRowsFollowAndSetTheHoldersMode) {
    test::ThemedWindow window(700);
    ThemeModeHolder themes(ThemeMode::dark);
    auto* page = openPage(window, &themes);
    EXPECT_EQ(page->colorScheme()->selectedRow(), 1);
    for (const auto& [row, mode] :
         {std::pair{2, ThemeMode::system}, std::pair{0, ThemeMode::light}}) {
        QTest::mouseClick(page->colorScheme()->choices()[row], Qt::LeftButton);
        EXPECT_EQ(themes.mode(), mode);
        EXPECT_EQ(page->colorScheme()->selectedRow(), row);
    }
    test::saveArtefact(test::renderWidget(window.root(), QSize(700, 800)), "settings_mobile");
}

// The rows' box is a grey barely apart from the card around it (1.1:1 in the dark theme): its
// edge shows where the choices lie, and the chosen ring shows on it.
TEST_F(SettingsTest, TheColourRowsBoxAndTheChosenRingStandOutInBothThemes) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test::ThemedWindow window(700, dark);
        ThemeModeHolder themes(ThemeMode::light);
        auto* page = openPage(window, &themes);
        const QImage image = test::renderWidget(window.root(), QSize(700, 900));
        test::saveArtefact(image,
                           dark ? "settings-colour-rows-dark" : "settings-colour-rows-light");
        const auto& set = TavriColors::colors(window.root());
        const QColor card = QColor::fromRgba(set.cardSurface());
        QWidget* box = page->colorScheme()->choiceBox();
        const QRectF area(box->mapTo(window.root(), QPoint()), box->size());
        // The straight runs of its top and left edges.
        const QRectF top(area.left() + 24, area.top(), area.width() - 48, 1);
        // Both strips are one pixel thick and start and stop 24 pixels short of the corners, where
        // the edge may curve. A box 600 wide, for instance, has its top edge sampled from 24 to
        // 576.
        const QRectF left(area.left(), area.top() + 24, 1, area.height() - 48);
        EXPECT_GE(test::strongestContrast(image, top, card), kMinGraphicContrast);
        EXPECT_GE(test::strongestContrast(image, left, card), kMinGraphicContrast);
        // Inside, the box keeps its grey.
        EXPECT_TRUE(test::colourNearAt(image, area.topLeft() + QPointF(24, 6),
                                       QColor::fromRgba(set.grey3())));
        // Row 0 is the chosen one because the holder starts on light. Its ring is measured against
        // the box's grey, not the card, since that is the surface it lies on.
        QWidget* chosen = page->colorScheme()->choices()[0];
        const QRectF ring(chosen->mapTo(window.root(), QPoint()), chosen->size());
        EXPECT_GE(test::strongestContrast(image, ring, QColor::fromRgba(set.grey3())),
                  kMinGraphicContrast);
    }
}

// The row number is -1 when nothing is selected. It must still be -1 after the click, as there is
// no holder to take the choice.
TEST_F(SettingsTest, WithoutAThemeHolderNoRowIsSelectedAndAChoiceDoesNothing) {
    test::ThemedWindow window(700);
    auto* page = openPage(window);
    EXPECT_EQ(page->colorScheme()->selectedRow(), -1);
    QTest::mouseClick(page->colorScheme()->choices()[0], Qt::LeftButton);
    EXPECT_EQ(page->colorScheme()->selectedRow(), -1);
}

TEST_F(SettingsTest, TheGeolocationSwitchShowsThePermissionAndAsksTheRightOperation) {
    // An undeterminable permission counts as on; only the two denied values show the switch off.
    const std::pair<LocationPermission, bool> cases[] = {
        {LocationPermission::whileInUse, true},        {LocationPermission::always, true},
        {LocationPermission::unableToDetermine, true}, {LocationPermission::denied, false},
        {LocationPermission::deniedForever, false},
    };
    for (const auto& [permission, shown] : cases) {
        SCOPED_TRACE(int(permission));
        platform_->permission = permission;
        platform_->calls.clear();
        test::ThemedWindow window(700);
        auto* page = openPage(window);
        ASSERT_TRUE(test::waitUntil([&] { return !platform_->calls.empty(); }));
        // The call is recorded before the platform's answer is returned, so a non-empty list does
        // not yet mean that the switch is up to date. The pause lets the answer arrive, and would
        // also let an unwanted second call show up in the comparison below.
        test::settle(20ms);
        EXPECT_EQ(page->geolocation()->toggle()->value(), shown);
        EXPECT_EQ(platform_->calls, std::vector<std::string>{"check"});
    }

    platform_->permission = LocationPermission::denied;
    platform_->calls.clear();
    test::ThemedWindow window(700);
    auto* page = openPage(window);
    ASSERT_TRUE(
        test::waitUntil([&] { return platform_->calls == std::vector<std::string>{"check"}; }));
    // Switching on asks for the permission and then checks it again, which gives "check",
    // "request", "check" together with the check made on opening.
    QTest::mouseClick(page->geolocation()->toggle(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return platform_->calls.size() >= 3; }));
    EXPECT_EQ(platform_->calls, (std::vector<std::string>{"check", "request", "check"}));

    platform_->permission = LocationPermission::whileInUse;
    // Picks up a permission that changed outside the page, without any click on the switch.
    page->geolocation()->refresh();
    ASSERT_TRUE(test::waitUntil([&] { return page->geolocation()->toggle()->value(); }));
    // Drops the check made by the refresh, so the list below holds only what the click causes.
    platform_->calls.clear();
    // Switching off makes no permission request: it opens the system's settings and then checks
    // what the permission has become.
    QTest::mouseClick(page->geolocation()->toggle(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return platform_->calls.size() >= 2; }));
    EXPECT_EQ(platform_->calls, (std::vector<std::string>{"settings", "check"}));
}

// A desktop without a location settings page: the switch goes back on, and a toast says why.
TEST_F(SettingsTest, SwitchingOffWithoutASettingsPageSaysWhyTheSwitchStaysOn) {
    // One recorder serves both passes, and it is declared outside the loop so that it outlives
    // each window.
    test::RecordingToaster toaster;
    for (const bool hasPage : {true, false}) {
        SCOPED_TRACE(hasPage);
        platform_->hasSettingsPage = hasPage;
        test::ThemedWindow window(700);
        Provided<Toaster>::provide(window.root(), &toaster);
        auto* page = openPage(window);
        ASSERT_TRUE(test::waitUntil([&] { return page->geolocation()->toggle()->value(); }));
        platform_->calls.clear();
        QTest::mouseClick(page->geolocation()->toggle(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return page->geolocation()->toggle()->value(); }));
        // The calls are the same with and without a settings page; what differs is the toast.
        EXPECT_EQ(platform_->calls, (std::vector<std::string>{"settings", "check"}));
        Provided<Toaster>::provide(window.root(), nullptr);
    }
    // Exactly one toast after two passes: the pass with a settings page adds none. The empty third
    // and fifth values are the description and the key.
    EXPECT_EQ(toaster.shown(),
              (std::vector<Toast>{
                  Toast{ToastStyle::error,
                        "Não foi possível abrir as configurações de localização do sistema.",
                        {},
                        kErrorToastDuration,
                        {}}}));
}

TEST_F(SettingsTest, ALongPressOnTheVersionLogsAndStartsTheUpdate) {
    test::ThemedWindow window(1300);
    auto* page = openPage(window);
    auto* version = page->softwareVersion()->version();
    EXPECT_EQ(version->text(), "1.0.78-ab5e871");
    EXPECT_EQ(SoftwareVersionWidget::versionText(), "1.0.78-ab5e871");

    // A short tap starts nothing.
    QTest::mouseClick(version, Qt::LeftButton);
    // Gives an update wrongly started by the tap time to show itself.
    test::settle(50ms);
    EXPECT_EQ(updates_, 0);

    // Capturing starts after the short tap, so the single expected line belongs to the long press.
    test::LogCapture logs;
    testing::internal::CaptureStdout();
    QTest::mousePress(version, Qt::LeftButton);
    // The button is still held down here, so the update starts once the press has lasted long
    // enough, not on release. The last count in this test shows that the release adds no second
    // start.
    EXPECT_TRUE(test::waitUntil([&] { return updates_ == 1; }));
    QTest::mouseRelease(version, Qt::LeftButton);
    // The message goes through the log alone, with nothing printed to standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(logs.linesOf("SoftwareVersionWidget"),
              std::vector<std::string>{"INFO checking for updates"});
    EXPECT_EQ(updates_, 1);
}

TEST_F(SettingsTest, TheCardsAreInTheirOrderWithTheExpertSwitch) {
    test::ThemedWindow window(1300, true);
    auto* page = openPage(window);
    ASSERT_NE(page->expertSettings(), nullptr);
    EXPECT_NE(page->idMedidor()->copyIcon(), nullptr);
    const auto* layout = page->layout();
    ASSERT_NE(layout, nullptr);
    // The positions are pinned by number, so a card inserted among them shifts the later ones and
    // fails here.
    EXPECT_EQ(layout->indexOf(page->colorScheme()), 0);
    EXPECT_EQ(layout->indexOf(page->geolocation()), 1);
    EXPECT_EQ(layout->indexOf(page->idMedidor()), 3);
    EXPECT_EQ(layout->indexOf(page->softwareVersion()), 4);
    test::saveArtefact(test::renderWidget(window.root(), QSize(1300, 800)), "settings_dark_wide");
}

}  // namespace
}  // namespace tavri
