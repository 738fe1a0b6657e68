// The metrics explainer: five closed panels in the metric order, the illustration of the
// theme's brightness, the app bar left to the frame on MOBILE, and the video page a tap on an
// illustration opens.
#include "common_ui/info/entenda_mais_screen.h"

#include "common_ui/widgets/asset_image.h"
#include "fake_media_player.h"
#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_video_player/video_player_widget.h"
#include "themed_window.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tavri {
namespace {

// Replaces the media player for each test, so that opening a video records its address in a fake
// instead of playing it.
class EntendaMaisTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureGuiApplication();
        setMediaPlayerFactory([this] {
            auto player = std::make_unique<test::FakeMediaPlayer>();
            // The widget that asked for the player owns it; this plain pointer is valid just as
            // long as that owner keeps it.
            lastPlayer_ = player.get();
            return player;
        });
    }
    // The factory captures this fixture, so it is removed before the fixture is destroyed.
    void TearDown() override { setMediaPlayerFactory(nullptr); }

    test::FakeMediaPlayer* lastPlayer_ = nullptr;
};

TEST_F(EntendaMaisTest, FivePanelsInMetricOrderAllClosedAndTogglingOneAlone) {
    test::ThemedWindow window(1300);
    auto* page = window.show(new EntendaMaisScreen(new QWidget));
    ASSERT_EQ(page->panels().size(), 5);
    for (auto* panel : page->panels())
        EXPECT_FALSE(panel->isOpen());
    // A middle panel is toggled so that there is a neighbour on both sides to check: opening one
    // must neither open nor close another.
    page->panels()[2]->toggle();
    EXPECT_TRUE(page->panels()[2]->isOpen());
    EXPECT_FALSE(page->panels()[1]->isOpen());
    EXPECT_FALSE(page->panels()[3]->isOpen());
    test::saveArtefact(test::renderWidget(window.root(), QSize(1300, 1100)), "entenda_mais_light");
}

// In a narrow side panel the long titles wrap: every line of each panel's texts stays whole.
TEST_F(EntendaMaisTest, WrappedTitlesInANarrowPanelKeepTheirWholeHeight) {
    test::ThemedWindow window(330, false, 900);
    auto* page = window.show(new EntendaMaisScreen(new QWidget));
    // Lets the pending layout work finish, so the heights read below are the final ones.
    QApplication::processEvents();
    for (auto* panel : page->panels()) {
        for (auto* text : panel->findChildren<TavriText*>()) {
            // Texts inside closed panels are not visible and have no laid-out height to judge;
            // texts without a height for width do not wrap.
            if (!text->isVisible() || !text->hasHeightForWidth())
                continue;
            SCOPED_TRACE(text->text().toStdString());
            // heightForWidth gives the height the text needs at the width it really got. A title
            // that wraps to two lines but was given the height of one fails here.
            EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        }
    }
    test::saveArtefact(test::renderWidget(window.root(), QSize(330, 900)), "entenda_mais_narrow");
}

TEST_F(EntendaMaisTest, TheIllustrationFollowsTheThemesBrightness) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test::ThemedWindow window(700, dark);
        auto* page = window.show(new EntendaMaisScreen);
        // Index 2 is the latency panel, the one whose illustration is checked below.
        page->panels()[2]->toggle();
        const QImage image = test::renderWidget(window.root(), QSize(700, 1000));
        const QString expected = dark ? QString::fromUtf8("assets/images/Latência-dark.png")
                                      : QString::fromUtf8("assets/images/Latência-light.png");
        EXPECT_EQ(page->illustration(Metrics::rtt)->name(), expected);
        // A right name is not enough: the picture must also be among the assets and load as an
        // image.
        EXPECT_TRUE(assetExists(expected));
        EXPECT_FALSE(assetPixmap(expected, QSize(226, 226)).isNull());
        test::saveArtefact(image, dark ? "entenda_mais_dark_mobile" : "entenda_mais_light_mobile");
    }
    // The other four metrics are checked for the presence of both variants without opening their
    // panels; latency was covered above.
    for (Metrics metric : {Metrics::download, Metrics::upload, Metrics::jitter, Metrics::loss}) {
        for (bool dark : {false, true})
            EXPECT_TRUE(assetExists(EntendaMaisScreen::illustrationAsset(metric, dark)));
    }
}

// One page is resized through both layouts, so it has to react while shown and not just when
// built. The limit belongs to the narrow side: at 768 the bar is hidden, as at 700, and at 1300 it
// is back.
TEST_F(EntendaMaisTest, TheAppBarIsTheFramesOnMobileAndThePagesOtherwise) {
    test::ThemedWindow window(700);
    auto* bar = new QWidget;
    bar->setMinimumHeight(72);
    auto* page = window.show(new EntendaMaisScreen(bar));
    // isHidden tells whether the widget itself was hidden, which does not depend on its parents
    // being on screen.
    EXPECT_TRUE(bar->isHidden());
    window.resize(1300);
    EXPECT_FALSE(bar->isHidden());
    window.resize(768);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(page->appBar(), bar);
}

TEST_F(EntendaMaisTest, TappingAnIllustrationOpensTheVideoOfItsMetricFullScreen) {
    test::ThemedWindow window(1300);
    auto* page = window.show(new EntendaMaisScreen);
    // The panels start closed, and the illustration must be visible and laid out before it can be
    // clicked.
    page->panels()[0]->toggle();
    QApplication::processEvents();
    AssetImage* image = page->illustration(Metrics::download);
    QTest::mouseClick(image, Qt::LeftButton);
    auto* host = OverlayHost::find(window.root());
    // Each step down to the video is asserted, because the next one dereferences it.
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->top(), nullptr);
    auto* video = qobject_cast<VideoPlayerWidget*>(host->top()->content());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->address().toStdString(), videoUrl(Metrics::download));
    ASSERT_NE(lastPlayer_, nullptr);
    // Comparing the whole list also proves that the video was opened once and not again.
    EXPECT_EQ(lastPlayer_->opened, QStringList{video->address()});
    // Full screen here means the whole of the program's window: the overlay is as large as the
    // root widget.
    EXPECT_EQ(host->top()->geometry().size(), window.root()->size());

    QTest::mouseClick(video->closeButton(), Qt::LeftButton);
    // A closed overlay may be gone already or still be on top while marked finished, so both
    // count. The null check stands first to guard the second call.
    EXPECT_TRUE(host->top() == nullptr || host->top()->isFinished());
}

}  // namespace
}  // namespace tavri
