/*
 * Drives the colour scheme against a private D-Bus daemon instead of the desktop's own. The suite
 * starts one bus and points the session address at it; each fixture then holds its own
 * preferences, database folder and lifecycle objects, from which a whole app is built. The main
 * test first changes the theme through a fake portal's signals, then gives the portal's name to an
 * owner that is silent and measures the event loop. The plain value mapping is tested without a
 * bus.
 */
#include "tavri_ui/chrome/portal_color_scheme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <QDBusConnection>
#include <QDBusVariant>

#include "fake_portal.h"
#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/loop_watch.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_core/preference_store.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_ui/app/app_lifecycle_service.h"
#include "tavri_ui/app/my_app.h"
#include "tavri_updater/tavri_updater.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

class PortalTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!test::PrivateBus::available())
            return;
        bus = new test::PrivateBus;
        // Set before a test opens a session connection, because Qt reads this variable when it
        // first connects to the session bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete bus;
        bus = nullptr;
    }
    void SetUp() override {
        if (!bus)
            GTEST_SKIP() << "no dbus-daemon on this machine";
        test::ensureGuiApplication();
        PreferenceStore::resetInstance(dir_ / "preferences.json");
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, where the store was not redirected, hence the
        // check on the bus.
        if (bus)
            PreferenceStore::resetInstance(dir_ / "closed.json");
    }

    std::unique_ptr<MyApp> systemModeRoot() {
        MyAppOptions options;
        options.database.databasePath = dir_ / "tavri_db.sqlite";
        options.lifecycle = &lifecycle_;
        options.updater = &updater_;
        options.logicalDpi = 96;
        return std::make_unique<MyApp>(BuildFlavor::production, false, std::nullopt, options);
    }

    static inline test::PrivateBus* bus = nullptr;
    test::TempDir dir_;
    TavriUpdater updater_;
    AppLifecycleSource source_;
    // Declared after the source and the updater it points to, so it is destroyed before them.
    AppLifecycleService lifecycle_{&source_, &updater_};
};

TEST_F(PortalTest, TheSystemModeFollowsThePortalAndASilentOneCostsTheLoopNothing) {
    test::LogCapture quiet;
    {
        test::FakePortal portal;
        QDBusConnection connection =
            QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "fake-portal");
        ASSERT_TRUE(connection.registerService("org.freedesktop.portal.Desktop"));
        ASSERT_TRUE(connection.registerObject(
            "/org/freedesktop/portal/desktop", &portal,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        auto app = systemModeRoot();
        // The fake's scheme starts at 1, so the first read gives dark. The palettes are compared
        // by address: the app must use the shared palette object itself.
        ASSERT_TRUE(test::waitUntil([&] { return &colors(app.get()) == &darkColors(); }));
        EXPECT_EQ(TavriTheme::of(app.get()), darkTheme());

        emit portal.SettingChanged("org.freedesktop.appearance", "color-scheme",
                                   QDBusVariant(QVariant(uint(2))));
        ASSERT_TRUE(test::waitUntil([&] { return &colors(app.get()) == &lightColors(); }));
        // Under the colour-scheme key a 1 would mean dark, so staying light shows that the key is
        // checked as well as the group.
        emit portal.SettingChanged("org.freedesktop.appearance", "accent-color",
                                   QDBusVariant(QVariant(uint(1))));
        test::settle(100ms);
        EXPECT_EQ(&colors(app.get()), &lightColors());
        connection.unregisterService("org.freedesktop.portal.Desktop");
        QDBusConnection::disconnectFromBus("fake-portal");
    }

    // The fake gave the name up above, which leaves it free for this owner.
    const test::PrivateBus::SilentOwner silent(bus->address(), "org.freedesktop.portal.Desktop");
    const test::LoopWatch watch;
    PortalColorScheme scheme;
    test::settle(2000ms);
    // A blocking wait for the reply would show here as one long gap between turns of the loop.
    EXPECT_LT(watch.longestGap(), 100ms);
    EXPECT_EQ(scheme.brightness(), std::nullopt);
}

TEST(PortalValues, OneIsDarkTwoIsLightAndTheRestNoPreference) {
    EXPECT_EQ(brightnessFromPortal(QVariant(uint(1))), Brightness::dark);
    EXPECT_EQ(brightnessFromPortal(QVariant(uint(2))), Brightness::light);
    EXPECT_EQ(brightnessFromPortal(QVariant(uint(0))), std::nullopt);
    EXPECT_EQ(brightnessFromPortal(QVariant(QString("dark"))), std::nullopt);
    // A variant inside a variant is unwrapped first; FakePortal's Read replies in that nested
    // form.
    EXPECT_EQ(brightnessFromPortal(QVariant::fromValue(QDBusVariant(QVariant(uint(1))))),
              Brightness::dark);
}

}  // namespace
}  // namespace tavri
