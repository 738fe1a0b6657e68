// The connection-type icon over a service of the test's own: the glyph of the type read on
// showing, then of each change, the empty widget for types without a glyph, and the end of
// listening when it is hidden or destroyed.
#include "common_ui/widgets/connection_type_stream_icon.h"

#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QVBoxLayout>

#include "qt_print.h"
#include "support/fake_connectivity.h"
#include "support/gui_support.h"
#include "support/screen_support.h"

namespace tavri {
namespace {

using test::FakeConnectivityProvider;

struct IconScene {
    explicit IconScene(ConnectivityReport first)
        : provider(std::make_shared<FakeConnectivityProvider>(std::move(first))),
          service(provider) {
        icon = new ConnectionTypeStreamIcon(&service, &scene.window);
    }
    test::ScreenScene scene{false, QSize(100, 100)};
    std::shared_ptr<FakeConnectivityProvider> provider;
    NetworkConnectionTypeService service;
    ConnectionTypeStreamIcon* icon;
};

TEST(ConnectionTypeStreamIcon, ShowsTheTypeReadFirstThenEveryChange) {
    IconScene s({ConnectivityTransport::wifi});
    EXPECT_EQ(s.icon->glyph(), std::nullopt);
    EXPECT_EQ(s.icon->size(), QSize(44, 44));  // the box is there before a type is known
    s.scene.show();
    QApplication::processEvents();
    // The stream has given nothing yet: the type read on showing is shown.
    EXPECT_EQ(s.icon->glyph(), U'\uE209');
    EXPECT_TRUE(s.provider->listening());

    s.provider->report({ConnectivityTransport::ethernet});
    QApplication::processEvents();
    EXPECT_EQ(s.icon->glyph(), U'\uE498');
    EXPECT_EQ(s.icon->size(), QSize(44, 44));
    const QImage image = test::renderWidget(s.icon);
    EXPECT_GT(test::inkOf(image, s.scene.token(ColorToken::commonIcon)).pixels, 0);
    EXPECT_TRUE(test::inkOf(image, s.scene.token(ColorToken::commonIcon))
                    .bounds.intersects(QRect(10, 10, 24, 24)));
}

TEST(ConnectionTypeStreamIcon, TypesWithoutAGlyphGiveAnEmptyNamedWidget) {
    for (const ConnectivityReport& report :
         {ConnectivityReport{ConnectivityTransport::other},
          ConnectivityReport{ConnectivityTransport::none}, ConnectivityReport{}}) {
        IconScene s(report);
        s.scene.show();
        QApplication::processEvents();
        ASSERT_TRUE(s.icon->shownType().has_value());
        EXPECT_EQ(s.icon->size(), QSize(0, 0)) << enumName(*s.icon->shownType());
        EXPECT_EQ(s.icon->objectName(), "empty_connection_type_stream_icon");
        // A glyph type afterwards brings the box back.
        s.provider->report({ConnectivityTransport::mobile});
        QApplication::processEvents();
        EXPECT_EQ(s.icon->size(), QSize(44, 44));
        EXPECT_EQ(s.icon->glyph(), U'\uE499');  // the fake's generation is 4G
    }
}

TEST(ConnectionTypeStreamIcon, ListensOnlyWhileShown) {
    IconScene s({ConnectivityTransport::wifi});
    s.scene.show();
    QApplication::processEvents();
    ASSERT_TRUE(s.icon->listening());
    s.icon->hide();
    QApplication::processEvents();
    EXPECT_FALSE(s.icon->listening());
    EXPECT_FALSE(s.provider->listening());
    s.provider->report({ConnectivityTransport::ethernet});
    EXPECT_EQ(s.icon->glyph(), U'\uE209');  // no change reaches a hidden icon

    s.icon->show();
    QApplication::processEvents();
    EXPECT_TRUE(s.provider->listening());
    EXPECT_EQ(s.icon->glyph(), U'\uE498');  // the stream replays its latest
    delete s.icon;
    QApplication::processEvents();
    EXPECT_FALSE(s.provider->listening());
}

}  // namespace
}  // namespace tavri
