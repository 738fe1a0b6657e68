// The icon catalogue: one drawing per code point the screens use, each leaving ink in
// its box in the asked colour; an unknown code point draws nothing and warns once.
#include "tavri_design_system/icons/tavri_icons.h"

#include "support/gui_support.h"
#include "support/log_capture.h"

#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <set>

namespace tavri {
namespace {

class IconsTest : public ::testing::Test {
  protected:
    void SetUp() override { test::ensureGuiApplication(); }
};

TEST_F(IconsTest, TheCatalogueHasEveryCodePointTheScreensNameOnce) {
    const std::set<char32_t> named = {
        0xE00E, 0xE01D, 0xE023, 0xE028, 0xE040, 0xE07C, 0xE091, 0xE094, 0xE0CF, 0xE0FF, 0xE109,
        0xE162, 0xE183, 0xE18D, 0xE1B9, 0xE1ED, 0xE1F1, 0xE1FD, 0xE209, 0xE277, 0xE2E7, 0xE2F1,
        0xE315, 0xE317, 0xE34D, 0xE352, 0xE36F, 0xE3A9, 0xE3B3, 0xE3C4, 0xE3C7, 0xE3CA, 0xE3D1,
        0xE401, 0xE409, 0xE46C, 0xE471, 0xE485, 0xE498, 0xE499, 0xE49A, 0xE49B, 0xE49C, 0xE49D};
    ASSERT_EQ(named.size(), 44u);
    std::set<char32_t> inCatalogue;
    for (const auto& icon : TavriIcons::catalogue) {
        EXPECT_TRUE(inCatalogue.insert(icon.codePoint).second)
            << "twice: " << uint32_t(icon.codePoint);
        EXPECT_FALSE(icon.meaning.empty());
    }
    for (char32_t codePoint : named)
        EXPECT_EQ(inCatalogue.count(codePoint), 1u) << std::hex << uint32_t(codePoint);
    // Plus the panels' expand arrow, the server icon, the places list's edit icon, the menu
    // rows' chevron and the copy icon.
    EXPECT_EQ(inCatalogue.size(), 49u);
    EXPECT_NE(TavriIcons::find(tavri_icons::expandArrow), nullptr);
    EXPECT_NE(TavriIcons::find(tavri_icons::server), nullptr);
    EXPECT_NE(TavriIcons::find(tavri_icons::edit), nullptr);
    EXPECT_NE(TavriIcons::find(tavri_icons::chevron), nullptr);
    EXPECT_NE(TavriIcons::find(tavri_icons::copy), nullptr);
    // The connection types name the same glyphs.
    EXPECT_EQ(icon(ConnectionType::ethernet), std::optional<char32_t>(0xE498));
}

TEST_F(IconsTest, EveryIconLeavesInkInsideItsBoxInTheAskedColour) {
    const QColor red(0xFF, 0x47, 0x47);
    for (const auto& icon : TavriIcons::catalogue) {
        SCOPED_TRACE(std::string(icon.file));
        const QString file = QString::fromUtf8(icon.file.data(), qsizetype(icon.file.size()));
        QSvgRenderer renderer(file);
        ASSERT_TRUE(renderer.isValid());
        EXPECT_EQ(renderer.defaultSize(), QSize(24, 24));

        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        const QRectF box(16, 16, 32, 32);
        TavriIcons::paint(painter, icon.codePoint, box, red);
        painter.end();
        const auto ink = test::inkOf(image, red, box, 2);
        EXPECT_GT(ink.pixels, 20);
        // Nothing outside the box, and nothing in another colour than the tint.
        EXPECT_EQ(test::inkOtherThan(image, Qt::white, QRectF(0, 0, 64, 16), 2).pixels, 0);
        EXPECT_EQ(test::inkOtherThan(image, Qt::white, QRectF(0, 48, 64, 16), 2).pixels, 0);
        EXPECT_EQ(test::inkOtherThan(image, Qt::white, QRectF(0, 16, 16, 32), 2).pixels, 0);
        EXPECT_EQ(test::inkOtherThan(image, Qt::white, QRectF(48, 16, 16, 32), 2).pixels, 0);
        for (int y = 16; y < 48; ++y) {
            for (int x = 16; x < 48; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Blends of the tint over white only: green and blue move together.
                ASSERT_LE(std::abs(c.green() - c.blue()), 2) << x << "," << y;
                ASSERT_GE(c.red(), 0xF0) << x << "," << y;
            }
        }
    }
}

TEST_F(IconsTest, TheCatalogueSheetIsSavedForAPersonToLookAt) {
    const int cell = 56;
    QImage sheet(cell * 8, cell * 6, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int i = 0;
    for (const auto& icon : TavriIcons::catalogue) {
        const QRectF box((i % 8) * cell + 4, (i / 8) * cell + 4, 48, 48);
        TavriIcons::paint(painter, icon.codePoint, box, Qt::black);
        ++i;
    }
    painter.end();
    EXPECT_TRUE(QImage(test::saveArtefact(sheet, "catalogue")).size() == sheet.size());
}

TEST_F(IconsTest, APixmapFillsItsSizeAtThePixelRatioAndIsMadeOnce) {
    const QPixmap first = TavriIcons::pixmap(tavri_icons::close, 24, Qt::black, 2.0);
    EXPECT_EQ(first.size(), QSize(48, 48));
    EXPECT_EQ(first.devicePixelRatio(), 2.0);
    EXPECT_EQ(TavriIcons::pixmap(tavri_icons::close, 24, Qt::black, 2.0).cacheKey(),
              first.cacheKey());
    EXPECT_NE(TavriIcons::pixmap(tavri_icons::close, 24, Qt::red, 2.0).cacheKey(),
              first.cacheKey());
}

// A colour animation asks for a new colour every frame (the floating bar's pill fades for
// 300 ms): the pictures kept stay within their bound, and those still in use stay kept.
TEST_F(IconsTest, AColourAnimationKeepsThePictureCacheWithinItsBound) {
    const QPixmap steady = TavriIcons::pixmap(tavri_icons::menu, 24, Qt::black, 2.0);
    for (int i = 0; i < 5000; ++i) {
        const QColor frame = QColor::fromRgb(0x40 + i % 100, i / 100, 0x80);
        EXPECT_FALSE(TavriIcons::pixmap(tavri_icons::historyTab, 24, frame, 2.0).isNull());
        TavriIcons::pixmap(tavri_icons::menu, 24, Qt::black, 2.0);
        ASSERT_LE(TavriIcons::cachedBytes(), TavriIcons::kCacheLimitBytes) << "after " << i;
    }
    EXPECT_GT(TavriIcons::cachedBytes(), TavriIcons::kCacheLimitBytes / 2);
    EXPECT_EQ(TavriIcons::pixmap(tavri_icons::menu, 24, Qt::black, 2.0).cacheKey(),
              steady.cacheKey());
}

TEST_F(IconsTest, AnUnknownCodePointDrawsNothingAndWarnsOncePerCodePoint) {
    test::LogCapture log;
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    TavriIcons::paint(painter, 0xE999, QRectF(0, 0, 32, 32), Qt::black);
    TavriIcons::paint(painter, 0xE999, QRectF(0, 0, 32, 32), Qt::black);
    EXPECT_TRUE(TavriIcons::pixmap(0xE999, 24, Qt::black).isNull());
    TavriIcons::paint(painter, 0xE998, QRectF(0, 0, 32, 32), Qt::black);
    painter.end();
    EXPECT_EQ(test::inkOtherThan(image, Qt::white).pixels, 0);
    EXPECT_EQ(log.linesOf("TavriIcons"),
              (std::vector<std::string>{"WARNING No icon for the code point U+E999",
                                        "WARNING No icon for the code point U+E998"}));
}

}  // namespace
}  // namespace tavri
