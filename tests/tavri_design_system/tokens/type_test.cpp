// Type: Inter resolves and covers the program's texts; styles and the text widget lay
// out in line boxes of 1.5 times the size.
#include "tavri_design_system/setup/design_system.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/motion.h"
#include "tavri_design_system/tokens/tavri_theme.h"

#include "support/gui_support.h"

#include <QFontMetricsF>
#include <QRawFont>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace tavri {
namespace {

class TypeTest : public ::testing::Test {
  protected:
    // Fonts and widgets need a GUI application. SetUp runs before each test, so a test started
    // alone in its own process has one too.
    void SetUp() override { test::ensureGuiApplication(); }
};

TEST_F(TypeTest, InterResolvesAtTheThreeWeightsTheDesignUses) {
    for (int weight : {400, 500, 700})
        EXPECT_TRUE(interResolves(weight)) << "weight " << weight;
}

TEST_F(TypeTest, TheStylesFontsHaveEveryCharacterOfTheProgramsTextsBeyondAscii) {
    // A missing glyph is drawn as a box. Inter covers all of them but the bullet operator
    // of the min-max texts, which comes from the style's second family.
    const QString inInter = QStringLiteral("áàâãéêíóõúçÉÚ\u0301—…");
    const QChar bulletOperator(0x2219);
    for (int weight : {400, 500, 700}) {
        TextStyle style{16, weight, 1.5, std::nullopt};
        const QRawFont inter = QRawFont::fromFont(style.font());
        // An assertion rather than an expectation: an invalid raw font would report each character
        // below as missing and hide the real cause.
        ASSERT_TRUE(inter.isValid());
        // Qt silently substitutes another family when the requested one is not found, and the
        // substitute might cover these characters too, so the name is checked first.
        EXPECT_EQ(inter.familyName(), QStringLiteral("Inter"));
        for (const QChar c : inInter)
            EXPECT_TRUE(inter.supportsCharacter(c))
                << "weight " << weight << " U+" << std::hex << int(c.unicode());

        // A QRawFont stands for one physical font and does no fallback of its own, so the second
        // family has to be asked for through a QFont that names it alone.
        QFont fallback = style.font();
        fallback.setFamilies({QStringLiteral("DejaVu Sans")});
        const QRawFont dejaVu = QRawFont::fromFont(fallback);
        EXPECT_EQ(dejaVu.familyName(), QStringLiteral("DejaVu Sans"));
        EXPECT_TRUE(inter.supportsCharacter(bulletOperator) ||
                    dejaVu.supportsCharacter(bulletOperator));
    }
}

TEST_F(TypeTest, StylesUseInterThenDejaVuSansAtLineHeightOneAndAHalf) {
    const QFont font = TextStyle::medium16.font();
    EXPECT_EQ(font.families(), (QStringList{"Inter", "DejaVu Sans"}));
    EXPECT_EQ(font.pixelSize(), 16);
    EXPECT_EQ(font.weight(), QFont::Medium);
    // 16 px times 1.5.
    EXPECT_DOUBLE_EQ(TextStyle::medium16.lineBoxHeight(), 24);
    EXPECT_EQ(TextStyle::bold16.weight, 700);
    EXPECT_EQ(TextStyle::regular14.pixelSize, 14);
}

TEST_F(TypeTest, TextWrapsIntoLineBoxesAndEndsInAnEllipsisAtItsLineLimit) {
    QWidget root;
    TavriColors::install(&root, lightColors());
    auto* text = new TavriText(
        QStringLiteral("Escolhe servidores independentes para IPv4 e IPv6 e prioriza o provedor."),
        TextStyle::regular14, &root);
    text->setWrap(true);
    // At this width the text stays on one line: 14 px times 1.5 is 21.
    EXPECT_EQ(text->heightForWidth(10000), 21);
    const int wrapped = text->heightForWidth(120);
    // The text needs more than two lines at 120, so the limit of two set below really cuts
    // something off.
    EXPECT_GT(wrapped, 21 * 2);
    EXPECT_EQ(wrapped % 21, 0);

    // Two line boxes of 21 make 42, however many lines the full text would need.
    text->setMaxLines(2);
    EXPECT_EQ(text->heightForWidth(120), 42);
    // The layout is also asked directly, with the widget's text, style, line limit and width, so
    // that the widget's own answer can be compared with it.
    StyledTextLayout layout(text->text(), TextStyle::regular14, {Qt::AlignLeft, true, 2, true});
    layout.layout(120);
    EXPECT_TRUE(layout.elided());
    EXPECT_EQ(layout.lineCount(), 2);
    // The widget says so at the width it is given, as it paints.
    text->resize(120, 42);
    EXPECT_TRUE(text->elided());
    // Wide enough for one line again, so the answer has to go back to false; it follows the
    // current width and does not stick once set.
    text->resize(10000, 21);
    EXPECT_FALSE(text->elided());
    text->setWrap(false);
    text->setMaxLines(1);
    text->resize(120, 21);
    EXPECT_TRUE(text->elided());
}

TEST_F(TypeTest, ATextsKeptSizesFollowItsTextItsStyleAndTheTextScale) {
    TavriText text(QStringLiteral("Medição"), TextStyle::regular14);
    text.setWrap(true);
    // This call and the next read both sizes before anything changes, so a kept size that outlived
    // its text, style or scale would show in the checks that follow.
    const QSize first = text.sizeHint();
    EXPECT_EQ(text.heightForWidth(40), 42);  // two lines of 21

    text.setText(QStringLiteral("Medição concluída"));
    EXPECT_GT(text.sizeHint().width(), first.width());
    // 20 px times 1.5 gives the 30 expected here and, still on one line, at a width of 400.
    text.setTextStyle(TextStyle::medium20);
    EXPECT_EQ(text.sizeHint().height(), 30);
    const int atOneTimes = text.heightForWidth(400);
    EXPECT_EQ(atOneTimes, 30);

    // The scale is static and so shared by the whole process; it has to go back to 1.0 below, or
    // later tests would measure scaled text.
    TextStyle::setTextScale(2.0);
    EXPECT_EQ(text.sizeHint().height(), 60);
    // At least double, not exactly: the width stays 400 while the letters grow, so the text may
    // also need more lines.
    EXPECT_GE(text.heightForWidth(400), 2 * atOneTimes);
    TextStyle::setTextScale(1.0);
    EXPECT_EQ(text.heightForWidth(400), atOneTimes);
}

TEST_F(TypeTest, TextTakesItsTokenFromTheScopeUnlessItsStyleHasAColour) {
    QWidget root;
    TavriColors::install(&root, darkColors());
    applyTheme(&root, darkTheme());
    auto* text = new TavriText(QStringLiteral("Medição"), TextStyle::bold16, &root);
    EXPECT_EQ(text->textColor().rgba(), 0xFFFFFFFFu);
    text->setColorToken(ColorToken::grey9);
    EXPECT_EQ(text->textColor().rgba(), 0xFFA3A3A3u);
    // The token grey9 is still set at this point, so this shows that the style's own colour wins
    // over it.
    text->setTextStyle(TextStyle::bold16.withColor(0xFF123456));
    EXPECT_EQ(text->textColor().rgba(), 0xFF123456u);

    // With a style that has no colour, the token decides again. In the dark set commonText is
    // white, which is the ink looked for in the image.
    text->setTextStyle(TextStyle::bold16);
    text->setColorToken(ColorToken::commonText);
    const QImage image = test::renderWidget(&root, QSize(200, 40));
    const auto ink = test::inkOf(image, QColor(0xFF, 0xFF, 0xFF), QRectF(), 40);
    EXPECT_GT(ink.pixels, 30);
    // The text widget was never moved, so its line box starts at the top of the image and ends at
    // 16 times 1.5, which is 24.
    EXPECT_LE(ink.bounds.bottom(), 24);
}

TEST_F(TypeTest, MotionScalesDurationsAndKeepsItsCurves) {
    EXPECT_EQ(Motion::duration(200), 0);  // tests run at scale 0
    // 200 times 0.5 is 100. The scale is shared state, and the animation at the end of this test
    // needs it back at 0.
    Motion::setScale(0.5);
    EXPECT_EQ(Motion::duration(200), 100);
    Motion::setScale(0);
    EXPECT_NEAR(Motion::easeInOut().valueForProgress(0.5), 0.5, 1e-6);
    EXPECT_LT(Motion::easeIn().valueForProgress(0.5), 0.35);
    // A curve of the form 1 - (1 - t)² gives 0.75 at t = 0.5, while the symmetric easeInOut passes
    // through 0.5 there.
    EXPECT_NEAR(Motion::decelerate().valueForProgress(0.5), 0.75, 1e-6);
    EXPECT_NEAR(Motion::linear().valueForProgress(0.3), 0.3, 1e-6);

    // A zero duration reaches the end value as soon as the animation starts.
    QVariantAnimation animation;
    animation.setStartValue(0.0);
    animation.setEndValue(1.0);
    animation.setDuration(Motion::duration(200));
    animation.start();
    // No event loop runs between start() and this check, so the animation must have finished
    // inside start() itself.
    EXPECT_EQ(animation.state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(animation.currentValue().toDouble(), 1.0);
}

}  // namespace
}  // namespace tavri
