// The menu: the feedback e-mail's address from a device record, the record's fallbacks, the
// launcher asked before it opens, "Configuração" as a page or a modal by width, and "Sair".
#include "common_ui/info/menu_screen.h"

#include "common_ui/settings/settings_screen.h"
#include "support/recording_url_launcher.h"
#include "support/run_task.h"
#include "support/screen_support.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_common/settings.h"
#include "tavri_core/preference_store.h"
#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_ui_base/app_exit.h"
#include "tavri_ui_base/provided.h"
#include "themed_window.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tavri {
namespace {

// Clicks and keys real menu widgets in a themed window and checks what comes out at the edges:
// launcher calls, toasts, callbacks, overlays and exit codes. MenuTest puts recorders where the
// menu would reach the desktop, so "Sair" leaves the test process running. The device source and
// the launcher are hung on a window's root by provide(), which has to happen before an entry that
// needs them is used; cell() then finds the entry by its text. The fallback rules of a device
// record are tested apart, as a plain table without a window.
class FixedDeviceInfo final : public DeviceInfoPlatform {
  public:
    explicit FixedDeviceInfo(Json data) : data_(std::move(data)) {}
    // There is nothing to await, so the record is ready at once. data_ is not moved from, so the
    // same object can answer again.
    QCoro::Task<DeviceRecord> deviceInfo() override { co_return DeviceRecord{false, data_}; }

  private:
    Json data_;
};

const Json kDesktopRecord = Json::parse(R"({
    "version": {"baseOS": "Debian GNU/Linux 12"},
    "model": "ThinkPad X1", "modelName": "X1 Carbon", "isPhysicalDevice": true})");

// Sixteen blanks, as the body indents each of its lines.
#define I16 "%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20"

// The text is UTF-8, percent-encoded: "ç" becomes %C3%A7, "@" %40 and the slash of "GNU/Linux"
// %2F. The meter id is empty here, which leaves a bare blank before the last %0A. The closing run
// of blanks is shorter than I16 and belongs to the expected text.
const char* const kFeedbackAddress =
    "mailto:tavri%40quorel.org?&body=" I16 "Configura%C3%A7%C3%B5es%20do%20Ambiente%3A%0A" I16
    "Vers%C3%A3o%20OS%3A%20Debian%20GNU%2FLinux%2012%0A" I16 "Modelo%3A%20ThinkPad%20X1%0A" I16
    "Nome%20modelo%20comercial%3A%20X1%20Carbon%0A" I16 "Simulador%3A%20false%0A" I16
    "ID%20do%20medidor%3A%20%0A"
    "%20%20%20%20%20%20%20%20%20%20%20%20%20%20";

class MenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureGuiApplication();
        // Moves the process-wide store to a file in this test's own folder, so one test's
        // preferences do not reach the next.
        PreferenceStore::resetInstance(folder_ / "preferences.json");
        // The handler captures this fixture, so it must be taken out again before the fixture is
        // destroyed.
        previousExit_ = setAppExitHandler([this](int code) { exits_.push_back(code); });
    }
    // Runs while the members still exist: the store lets go of its file before folder_ is
    // destroyed.
    void TearDown() override {
        setAppExitHandler(previousExit_);
        PreferenceStore::resetInstance();
    }

    // A window with the fixture record and the recording launcher provided.
    void provide(test::ThemedWindow& window) {
        // The root is handed plain pointers to fixture members. They outlive the window, which is
        // a local of the test body.
        Provided<DeviceInfoPlatform>::provide(window.root(), &device_);
        Provided<UrlLauncher>::provide(window.root(), &launcher_);
    }

    // Searches the whole widget tree below the page and returns the first entry whose text matches
    // exactly. A missing entry is recorded as a failure under its text, and null comes back.
    MenuTappable* cell(QWidget* page, const QString& text) {
        for (auto* tappable : page->findChildren<MenuTappable*>()) {
            if (tappable->text() == text)
                return tappable;
        }
        ADD_FAILURE() << "no entry " << text.toStdString();
        return nullptr;
    }

    test::TempDir folder_;
    FixedDeviceInfo device_{kDesktopRecord};
    test::RecordingUrlLauncher launcher_;
    // The codes passed to the exit handler, in call order; empty means that no exit was asked for.
    std::vector<int> exits_;
    AppExitHandler previousExit_;
};

TEST_F(MenuTest, TheFeedbackAddressIsTheEncodedBodyOfTheDeviceRecord) {
    // kFeedbackAddress has this mailbox written into it, so another setting would make the
    // comparisons below meaningless; hence the ASSERT.
    ASSERT_EQ(setting("TAVRI_FEEDBACK_ADDRESS"), "tavri@quorel.org");
    const auto info =
        test::runTask(getDeviceInfo(std::make_shared<FixedDeviceInfo>(kDesktopRecord)));
    EXPECT_EQ(feedbackMailAddress("tavri@quorel.org", feedbackBody(info)).toStdString(),
              kFeedbackAddress);

    test::ThemedWindow window(700);
    provide(window);
    auto* page = window.show(new MenuScreen({}));
    QTest::mouseClick(cell(page, "Feedback"), Qt::LeftButton);
    // The click returns before the address is necessarily built, as the device record comes from a
    // coroutine. Opening is the last step, so once it is recorded the question to the launcher is
    // too.
    ASSERT_TRUE(test::waitUntil([&] { return !launcher_.opened.isEmpty(); }));
    EXPECT_EQ(launcher_.asked, QStringList{kFeedbackAddress});
    EXPECT_EQ(launcher_.opened, QStringList{kFeedbackAddress});
}

// No mail program, or one that does not start: a toast says so and where to write.
TEST_F(MenuTest, WithoutAMailProgramAToastSaysWhereToWrite) {
    // With false the launcher refuses when asked, so nothing is opened; with true it agrees, but
    // the opening itself fails. Both paths must end in the same toast.
    for (const bool known : {false, true}) {
        SCOPED_TRACE(known);
        launcher_.canOpenAnswer = known;
        launcher_.openAnswer = false;
        // The launcher belongs to the fixture and lives through both rounds, so its lists are
        // emptied to make the counts below those of one round.
        launcher_.asked.clear();
        launcher_.opened.clear();
        // Declared before the window, so it is destroyed after it and the window's root does not
        // outlive the toaster it points to.
        test::RecordingToaster toaster;
        test::ThemedWindow window(1300);
        provide(window);
        Provided<Toaster>::provide(window.root(), &toaster);
        auto* page = window.show(new MenuScreen({}));
        auto* feedback = cell(page, "Feedback");
        feedback->setFocus();
        // Goes through the keyboard, where the test above uses the mouse.
        QTest::keyClick(feedback, Qt::Key_Space);
        ASSERT_TRUE(test::waitUntil([&] { return !toaster.shown().empty(); }));
        EXPECT_EQ(launcher_.opened.size(), known ? 1 : 0);
        // Comparing the whole list also proves that one failure gives a single toast.
        EXPECT_EQ(toaster.shown(),
                  (std::vector<Toast>{Toast{ToastStyle::error,
                                            "Não foi possível abrir um programa de e-mail.",
                                            "Escreva para tavri@quorel.org.",
                                            kErrorToastDuration,
                                            {}}}));
        Provided<Toaster>::provide(window.root(), nullptr);
    }
}

TEST(DeviceInfo, EachKeyFallsBackInTurnAndTheSimulatorIsTrueOnlyForFalse) {
    struct Case {
        const char* record;
        std::map<std::string, std::string> expected;
    };
    const auto info = [](std::string os, std::string model, std::string commercial,
                         std::string simulator) {
        return std::map<std::string, std::string>{{"operationSystem", os},
                                                  {"model", model},
                                                  {"commercialModel", commercial},
                                                  {"simulator", simulator},
                                                  {"agentId", "id-1"}};
    };
    // The system comes from version.baseOS, then osRelease, then systemVersion; the model from
    // model, then brand; the commercial name from modelName, then model. In the second row version
    // has no baseOS, so "12" is taken, and brand "B" serves as model but not as commercial name.
    // The text "false" counts like the boolean, while "abc" does not. In the third row version is
    // not even an object and is passed over.
    const Case cases[] = {
        {R"({"version": {"baseOS": "Android 14"}, "osRelease": "12", "systemVersion": "10",
             "model": "M", "brand": "B", "modelName": "N", "isPhysicalDevice": false})",
         info("Android 14", "M", "N", "true")},
        {R"({"version": {}, "osRelease": "12", "systemVersion": "10", "brand": "B",
             "isPhysicalDevice": "false"})",
         info("12", "B", "", "true")},
        {R"({"version": "x", "systemVersion": "10", "model": "M", "isPhysicalDevice": true})",
         info("10", "M", "M", "false")},
        {R"({"isPhysicalDevice": "abc"})", info("", "", "", "false")},
        {R"({})", info("", "", "", "false")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(deviceInfoOf(Json::parse(c.record), "id-1"), c.expected);
    }
    // Without an id the key is still there with an empty text; at() would throw if it were
    // missing.
    EXPECT_EQ(deviceInfoOf(Json::object(), std::nullopt).at("agentId"), "");
}

TEST_F(MenuTest, ConfiguracaoIsThePageOnMobileAndAModalElsewhere) {
    int settingsPages = 0;
    MenuActions actions;
    actions.openSettings = [&] { ++settingsPages; };

    test::ThemedWindow narrow(700);
    auto* mobile = narrow.show(new MenuScreen(actions));
    QTest::mouseClick(cell(mobile, QString::fromUtf8("Configuração")), Qt::LeftButton);
    EXPECT_EQ(settingsPages, 1);
    // No overlay host was created under the narrow root, so the page callback was the sole effect
    // of the click.
    EXPECT_EQ(OverlayHost::find(narrow.root()), nullptr);
    test::saveArtefact(test::renderWidget(narrow.root(), QSize(700, 600)), "menu_mobile");

    test::ThemedWindow wide(1300, true);
    auto* desktop = wide.show(new MenuScreen(actions));
    QTest::mouseClick(cell(desktop, QString::fromUtf8("Configuração")), Qt::LeftButton);
    // Still 1 from the narrow window: the wide menu opens the modal itself and leaves the callback
    // alone.
    EXPECT_EQ(settingsPages, 1);
    auto* host = OverlayHost::find(wide.root());
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->top(), nullptr);
    auto* modal = qobject_cast<TavriModal*>(host->top()->content());
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->titleText()->text(), QString::fromUtf8("Configuração"));
    EXPECT_NE(qobject_cast<SettingsScreen*>(modal->content()), nullptr);
    test::saveArtefact(test::renderWidget(wide.root(), QSize(1300, 900)), "settings_modal_dark");
    QTest::keyClick(host->top(), Qt::Key_Escape);
    // A closing overlay may stay on the stack for a while, so a finished one counts as closed too.
    // The null test has to come first.
    EXPECT_TRUE(host->top() == nullptr || host->top()->isFinished());
}

TEST_F(MenuTest, TheEntriesOpenTheirPagesAndSairEndsTheProgramWithZero) {
    std::vector<std::string> opened;
    MenuActions actions;
    actions.openSobre = [&] { opened.push_back("sobre"); };
    actions.openTermosUso = [&] { opened.push_back("termos"); };
    actions.openPrivacidade = [&] { opened.push_back("privacidade"); };
    actions.openCentralConhecimento = [&] { opened.push_back("central"); };
    test::ThemedWindow window(700);
    auto* page = window.show(new MenuScreen(actions));
    auto* sobre = page->findChild<ExpandablePanelList*>();
    ASSERT_NE(sobre, nullptr);
    EXPECT_FALSE(sobre->isOpen());
    // The list starts closed, so it is opened before the entries are clicked.
    sobre->toggle();
    for (const char* entry :
         {"TAVRI", "Termos de Uso", "Política de Privacidade", "Central de Conhecimento"})
        QTest::mouseClick(cell(page, QString::fromUtf8(entry)), Qt::LeftButton);
    // The callbacks must have run once apiece and in the order of the clicks, so an entry wired to
    // a neighbour's page shows up here.
    EXPECT_EQ(opened, (std::vector<std::string>{"sobre", "termos", "privacidade", "central"}));
    test::saveArtefact(test::renderWidget(window.root(), QSize(700, 700)), "menu_mobile_open");

    auto* sair = cell(page, "Sair");
    sair->setFocus();
    QTest::keyClick(sair, Qt::Key_Return);
    // The exit may be asked for after the key event has returned, so the test waits for the
    // recorder instead of reading it at once.
    EXPECT_TRUE(test::waitUntil([&] { return !exits_.empty(); }));
    EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(MenuTest, TheFramesDialogHasTheSameEntriesWithoutGaps) {
    test::ThemedWindow window(1300);
    auto* content = window.show(MenuScreen::buildMenuContent({}, 0.01));
    auto* layout = qobject_cast<QVBoxLayout*>(content->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->spacing(), 0);
    // findChildren also descends into the expandable list, so its entries are counted although
    // nobody opened it. The comparison covers order as well as presence.
    QStringList entries;
    for (auto* tappable : content->findChildren<MenuTappable*>())
        entries.append(tappable->text());
    EXPECT_EQ(entries,
              (QStringList{"TAVRI", "Termos de Uso", QString::fromUtf8("Política de Privacidade"),
                           "Central de Conhecimento", QString::fromUtf8("Configuração"), "Feedback",
                           "Sair"}));
    test::saveArtefact(test::renderWidget(content, QSize(361, 400)), "menu_dialog_content");
}

// A list tile fills its panel, a wide page's as the narrow menu's: its fill and its rounded
// corners stop where the panel's sides do.
TEST_F(MenuTest, ListTilesFillTheirPanel) {
    for (const int width : {1100, 330}) {
        SCOPED_TRACE(width);
        test::ThemedWindow window(width);
        MenuTappable* tile =
            MenuScreen::buildListTile({}, QStringLiteral("Métricas de Internet"), ColorToken::grey3,
                                      CornerRadii{0, 0, 24, 24}, true);
        auto* panel = window.show(MenuScreen::buildExpandablePanelList(
            ColorToken::cardSurface, {tile}, QStringLiteral("Metodologias"), std::nullopt, true));
        // Positions are valid only after the layout has run, so pending layout work is finished
        // before measuring.
        test::settle();
        const QRect inPanel(tile->mapTo(panel, QPoint(0, 0)), tile->size());
        EXPECT_EQ(inPanel.left(), 0);
        // QRect::right() is left + width - 1, so a tile filling a panel 300 wide ends at 299.
        EXPECT_EQ(inPanel.right(), panel->width() - 1);
        test::saveArtefact(test::renderWidget(window.root()), QString("list_tile_%1").arg(width));
    }
}

}  // namespace
}  // namespace tavri
