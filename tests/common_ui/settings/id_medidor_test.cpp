// The meter-ID card reads the stored agent id once, shows it, and copies it (or the empty
// text) from its texts and from its copy icon.
#include "common_ui/settings/id_medidor.h"

#include "common_ui/widgets/copy_to_clipboard_icon.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_core/preference_store.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "themed_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace tavri {
namespace {

// Gives each test a preference file in its own temporary folder, so no id leaks from one test into
// the next. A test that needs an id writes it with store before showCard, because the card does
// not look again later. Both helpers wait for asynchronous storage work to finish, so the
// assertions after them see settled values.
class IdMedidorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureGuiApplication();
        PreferenceStore::resetInstance(folder_ / "preferences.json");
    }
    // Runs before the fixture's members are destroyed, so the store is reset while folder_ still
    // exists.
    void TearDown() override { PreferenceStore::resetInstance(); }

    void store(const std::string& id) {
        bool done = false;
        // The value is taken by copy so that the coroutine frame owns it. The flag is set only
        // after the awaited write has completed.
        auto write = [](std::string value, bool* flag) -> QCoro::Task<void> {
            co_await TavriStorageRepository{}.addStringValueByKey("agentId", value);
            *flag = true;
        };
        auto task = write(id, &done);
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
    }

    IdMedidor* showCard(test::ThemedWindow& window, bool withoutIcon = false) {
        auto* card = window.show(new IdMedidor(withoutIcon));
        // Without this wait an empty id could mean "not read yet", and the test without a stored
        // id would prove nothing.
        EXPECT_TRUE(test::waitUntil([card] { return card->isRead(); }));
        return card;
    }

    test::TempDir folder_;
};

TEST_F(IdMedidorTest, ShowsTheStoredIdAndCopiesItFromTextAndIcon) {
    store("7f3c-agent");
    test::ThemedWindow window(700);
    auto* card = showCard(window);
    EXPECT_EQ(card->meterId(), "7f3c-agent");
    ASSERT_NE(card->copyIcon(), nullptr);

    QGuiApplication::clipboard()->setText("before");
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "7f3c-agent");

    // Overwritten again so that the text left by the first copy cannot satisfy the check on the
    // icon.
    QGuiApplication::clipboard()->setText("before");
    QTest::mouseClick(card->copyIcon(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "7f3c-agent");

    test::saveArtefact(test::renderWidget(window.root(), QSize(700, 120)), "id_medidor");
}

TEST_F(IdMedidorTest, WithoutAStoredIdItIsEmptyAndCopiesTheEmptyText) {
    test::ThemedWindow window(700);
    auto* card = showCard(window);
    EXPECT_EQ(card->meterId(), "");
    // Showing the card is the widget's own show.
    card->hide();
    card->show();
    EXPECT_TRUE(card->isVisible());
    QGuiApplication::clipboard()->setText("before");
    card->setFocus();
    // The key copies as a click does, and an empty id still replaces "before" instead of leaving
    // the clipboard alone.
    QTest::keyClick(card, Qt::Key_Space);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

TEST_F(IdMedidorTest, TheReportsFormHasNoIconAndItsOwnColour) {
    test::ThemedWindow window(700);
    auto* card = window.show(new IdMedidor(true, ColorToken::pageBackground));
    // Icon and colour are checked before the read is waited for, so neither depends on the stored
    // id.
    EXPECT_EQ(card->copyIcon(), nullptr);
    EXPECT_EQ(card->card()->fillColor(), QColor::fromRgba(lightColors().pageBackground()));
    EXPECT_TRUE(test::waitUntil([card] { return card->isRead(); }));
}

}  // namespace
}  // namespace tavri
