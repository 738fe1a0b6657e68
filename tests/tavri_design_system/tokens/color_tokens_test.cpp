// The token sets and the two themes against the design's tables, written out again here
// so that a mistyped value in the source shows; and the colour the fixed black texts take
// on each token.
#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_design_system/tokens/tavri_theme.h"
#include "tavri_design_system/tokens/text_contrast.h"

#include "support/gui_support.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <string_view>

namespace tavri {
namespace {

struct ExpectedToken {
    std::string_view name;
    QRgb light;
    QRgb dark;
};

constexpr ExpectedToken kTokens[] = {
    {"pageBackground", 0xFFF4F4F4u, 0xFF000000u},
    {"cardSurface", 0xFFFFFFFFu, 0xFF171717u},
    {"actionGreen", 0xFF8DB309u, 0xFFC1D872u},
    {"actionGreenBg", 0xFFECFFAFu, 0xFF4B6005u},
    {"commonText", 0xFF000000u, 0xFFFFFFFFu},
    {"commonIcon", 0xFF000000u, 0xFFFFFFFFu},
    {"primaryYellow", 0xFFFFB800u, 0xFFFFCE00u},
    {"gaugeSegment", 0xFFF0F0F0u, 0xFF493F18u},
    {"commonDark", 0xFF353535u, 0xFF353535u},
    {"tabSelected", 0xFF000000u, 0xFFFDFDFDu},
    {"navbarBackground", 0xFFFFFFFFu, 0xFF0A0A0Au},
    {"commonBlack", 0xFF000000u, 0xFF000000u},
    {"commonWhite", 0xFFFFFFFFu, 0xFFFFFFFFu},
    {"grey10", 0xFF4C4C4Cu, 0xFFA3A3A3u},
    {"grey7", 0xFF5B5B5Bu, 0xFF5B5B5Bu},
    {"actionGreenHover", 0xFFE4F99Au, 0xFFEFFFB9u},
    {"actionGreenPressed", 0xFFA3BA53u, 0xFFA3BA53u},
    {"yellowPressed", 0xFFF5A200u, 0xFFFFA800u},
    {"yellowHover", 0xFFB58300u, 0xFFFFE162u},
    {"offBg", 0xFFF4F4F4u, 0xFFF4F4F4u},
    {"grey11", 0xFFFFFFFFu, 0xFFC7C7C7u},
    {"grey9", 0xFF373737u, 0xFFA3A3A3u},
    {"grey4", 0xFFF1F1F1u, 0xFF212121u},
    {"successGreen", 0xFF39C32Cu, 0xFF39C32Cu},
    {"successBg", 0xFF9FC6A1u, 0xFF2A662Du},
    {"errorRed", 0xFFFF4747u, 0xFFFF4747u},
    {"errorBg", 0xFFE89696u, 0xFF772D2Du},
    {"grey3", 0xFFE4E4E4u, 0xFF212121u},
    {"grey8", 0xFF525252u, 0xFFACACACu},
    {"grey5", 0xFFE8E8E8u, 0xFF272727u},
    {"grey12", 0xFF8E8E8Eu, 0xFF575757u},
    {"greenShader", 0xFFD7E1B3u, 0xFF41423Cu},
    {"chart1", 0xFFD0D0D0u, 0xFFD0D0D0u},
    {"chart2", 0xFFFFCE00u, 0xFFFFCE00u},
    {"warningBg", 0xFFFCE483u, 0xFF7E752Eu},
    {"warningYellow", 0xFFE6BD19u, 0xFFE6BD19u},
};

TEST(ColorTokens, BothSetsHoldTheDesignsValuesInDeclarationOrder) {
    ASSERT_EQ(std::size(kTokens), enumCount<ColorToken>());
    for (std::size_t i = 0; i < std::size(kTokens); ++i) {
        const auto token = enumMembers<ColorToken>()[i];
        SCOPED_TRACE(kTokens[i].name);
        EXPECT_EQ(enumName(token), kTokens[i].name);
        EXPECT_EQ(lightColors().value(token), kTokens[i].light);
        EXPECT_EQ(darkColors().value(token), kTokens[i].dark);
    }
    // The named getters read the same table.
    EXPECT_EQ(lightColors().pageBackground(), 0xFFF4F4F4u);
    EXPECT_EQ(darkColors().cardSurface(), 0xFF171717u);
    EXPECT_EQ(darkColors().warningYellow(), 0xFFE6BD19u);
    EXPECT_EQ(lightColors().grey12(), 0xFF8E8E8Eu);
}

TEST(ColorTokens, EachSetExistsOncePerProcess) {
    EXPECT_EQ(&lightColors(), &lightColors());
    EXPECT_EQ(&darkColors(), &darkColors());
    EXPECT_NE(static_cast<const FigmaThemeVariables*>(&lightColors()),
              static_cast<const FigmaThemeVariables*>(&darkColors()));
}

TEST(ColorTokens, PerformanceColoursAgreeAcrossSetsAndTheirBackgroundsDiffer) {
    for (auto [colour, background] : {std::pair{ColorToken::successGreen, ColorToken::successBg},
                                      std::pair{ColorToken::warningYellow, ColorToken::warningBg},
                                      std::pair{ColorToken::errorRed, ColorToken::errorBg}}) {
        EXPECT_EQ(lightColors().value(colour), darkColors().value(colour));
        EXPECT_NE(lightColors().value(background), darkColors().value(background));
    }
}

TEST(TextContrast, RatiosFollowTheRelativeLuminanceOfBothColours) {
    EXPECT_NEAR(contrastRatio(0xFF000000u, 0xFFFFFFFFu), 21, 1e-9);
    EXPECT_NEAR(contrastRatio(0xFFFFFFFFu, 0xFF000000u), 21, 1e-9);
    EXPECT_NEAR(contrastRatio(0xFF777777u, 0xFF777777u), 1, 1e-9);
    // Black on the dark set's "Ruim" and "Bom" grounds and on its grey5.
    EXPECT_NEAR(contrastRatio(0xFF000000u, darkColors().errorBg()), 2.2, 0.05);
    EXPECT_NEAR(contrastRatio(0xFF000000u, darkColors().successBg()), 3.0, 0.05);
    EXPECT_NEAR(contrastRatio(0xFF000000u, darkColors().grey5()), 1.4, 0.05);
}

// Black stays wherever it reads, and always in the light set; in the dark set it gives
// way to the main text colour where it would not.
TEST(TextContrast, FixedBlackTextGivesWayOnlyWhereItIsUnreadableInTheDarkSet) {
    for (ColorToken ground : enumMembers<ColorToken>()) {
        SCOPED_TRACE(enumText(ground));
        EXPECT_EQ(textTokenOn(lightColors().value(ground), lightColors()), ColorToken::commonBlack);
        const QRgb dark = darkColors().value(ground);
        const bool blackReads = contrastRatio(0xFF000000u, dark) >= kMinTextContrast;
        EXPECT_EQ(textTokenOn(dark, darkColors()),
                  blackReads ? ColorToken::commonBlack : ColorToken::commonText);
    }
    // The grounds of the verdict cells and the gauge's bubble: the text reads on each.
    for (const FigmaThemeVariables* set :
         {static_cast<const FigmaThemeVariables*>(&lightColors()),
          static_cast<const FigmaThemeVariables*>(&darkColors())}) {
        for (ColorToken ground :
             {ColorToken::successBg, ColorToken::warningBg, ColorToken::errorBg, ColorToken::grey4,
              ColorToken::grey5, ColorToken::cardSurface, ColorToken::successGreen,
              ColorToken::warningYellow, ColorToken::errorRed, ColorToken::grey11}) {
            SCOPED_TRACE(enumText(ground) + (isDarkSet(*set) ? " dark" : " light"));
            const QRgb rgb = set->value(ground);
            EXPECT_GE(contrastRatio(set->value(textTokenOn(rgb, *set)), rgb), kMinTextContrast);
        }
    }
    EXPECT_TRUE(isDarkSet(darkColors()));
    EXPECT_FALSE(isDarkSet(lightColors()));
}

// A text or line keeps its colour where it reads; else the grey nearest to it in
// lightness that does, never a coloured token.
TEST(TextContrast, AColourThatDoesNotReadGivesWayToTheNearestGreyThatDoes) {
    struct Case {
        const char* what;
        bool dark;
        QRgb wanted;
        ColorToken ground;
        double least;
        QRgb expected;
    };
    const auto& l = lightColors();
    const auto& d = darkColors();
    const Case cases[] = {
        // Reads already: kept, even where it is no token.
        {"green link, dark page", true, d.actionGreen(), ColorToken::pageBackground,
         kMinTextContrast, d.actionGreen()},
        {"blue link, dark page", true, 0xFF2196F3u, ColorToken::pageBackground, kMinTextContrast,
         0xFF2196F3u},
        {"body text, light card", false, l.grey9(), ColorToken::cardSurface, kMinTextContrast,
         l.grey9()},
        // 2.2:1 and 2.45:1; no green of the light set reads, the nearest grey does.
        {"green link, light page", false, l.actionGreen(), ColorToken::pageBackground,
         kMinTextContrast, l.grey7()},
        {"green link, light card", false, l.actionGreen(), ColorToken::cardSurface,
         kMinTextContrast, l.grey7()},
        {"blue link, light page", false, 0xFF2196F3u, ColorToken::pageBackground, kMinTextContrast,
         l.grey7()},
        // The inactive grey: darker in the light set, lighter in the dark one.
        {"grey12, light card", false, l.grey12(), ColorToken::cardSurface, kMinTextContrast,
         l.grey7()},
        {"grey12, dark card", true, d.grey12(), ColorToken::cardSurface, kMinTextContrast,
         d.grey10()},
        // Graphics need 3:1 only: the light pill stops at grey12, which reaches it.
        {"pill, light card", false, l.grey4(), ColorToken::cardSurface, kMinGraphicContrast,
         l.grey12()},
        {"pill, dark card", true, d.grey4(), ColorToken::cardSurface, kMinGraphicContrast,
         d.grey10()},
        {"track, dark page", true, d.grey5(), ColorToken::pageBackground, kMinGraphicContrast,
         d.grey7()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FigmaThemeVariables& set = c.dark ? static_cast<const FigmaThemeVariables&>(d) : l;
        const QRgb ground = set.value(c.ground);
        const QRgb shown = readableOn(c.wanted, ground, set, c.least);
        EXPECT_EQ(shown, c.expected) << std::hex << shown;
        EXPECT_GE(contrastRatio(shown, ground), c.least);
    }
    // Every token on every ground of either set: the answer reads, and is the token itself
    // or a grey.
    for (const FigmaThemeVariables* set : {static_cast<const FigmaThemeVariables*>(&l),
                                           static_cast<const FigmaThemeVariables*>(&d)}) {
        for (ColorToken wanted : enumMembers<ColorToken>()) {
            for (ColorToken ground : enumMembers<ColorToken>()) {
                const QRgb shown = readableOn(set->value(wanted), set->value(ground), *set);
                ASSERT_GE(contrastRatio(shown, set->value(ground)), kMinTextContrast)
                    << enumText(wanted) << " on " << enumText(ground);
                ASSERT_TRUE(shown == set->value(wanted) ||
                            (qRed(shown) == qGreen(shown) && qGreen(shown) == qBlue(shown)));
            }
        }
    }
}

// A link, a marked day or a control's part keeps its hue where it gives way: only as much
// darker (on a light ground) or lighter (on a dark one) as it takes to read.
TEST(TextContrast, AShadedColourKeepsItsHueAndChangesNoMoreThanItMust) {
    struct Case {
        const char* what;
        QRgb wanted;
        QRgb ground;
        double least;
        QRgb expected;
    };
    const Case cases[] = {
        // Reads already: kept.
        {"dark green link, dark page", 0xFFC1D872u, 0xFF000000u, kMinTextContrast, 0xFFC1D872u},
        {"light switch off", 0xFF373737u, 0xFFFFFFFFu, kMinGraphicContrast, 0xFF373737u},
        // Toward black on light grounds...
        {"green link, light card", 0xFF8DB309u, 0xFFFFFFFFu, kMinTextContrast, 0xFF658006u},
        {"green link, light page", 0xFF8DB309u, 0xFFF4F4F4u, kMinTextContrast, 0xFF607906u},
        {"blue link, light page", 0xFF2196F3u, 0xFFF4F4F4u, kMinTextContrast, 0xFF1973BBu},
        {"today, light card", 0xFFFFB800u, 0xFFFFFFFFu, kMinTextContrast, 0xFF9A6F00u},
        // ... toward white on dark ones.
        {"dial hub, dark card", 0xFF353535u, 0xFF171717u, kMinGraphicContrast, 0xFF646464u},
        // Black on a dark grey passes the grey's lightness before it reads.
        {"black, dark card", 0xFF000000u, 0xFF171717u, kMinGraphicContrast, 0xFF646464u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRgb shown = shadedToRead(c.wanted, c.ground, c.least);
        EXPECT_EQ(shown, c.expected) << std::hex << shown;
        EXPECT_GE(contrastRatio(shown, c.ground), c.least);
        if (shown != c.wanted) {
            EXPECT_LT(contrastRatio(shown, c.ground), c.least + 0.1);
        }
    }
}

// The hovered primary button is the one under the pointer as the user clicks: it must stand
// out from the card and the page it lies on, and its black label must read on it.
TEST(TextContrast, TheHoveredPrimaryButtonShowsOnCardAndPageAndItsLabelReads) {
    for (const FigmaThemeVariables* set :
         {static_cast<const FigmaThemeVariables*>(&lightColors()),
          static_cast<const FigmaThemeVariables*>(&darkColors())}) {
        SCOPED_TRACE(isDarkSet(*set) ? "dark" : "light");
        const QRgb hover = set->yellowHover();
        EXPECT_GE(contrastRatio(hover, set->cardSurface()), kMinGraphicContrast);
        EXPECT_GE(contrastRatio(hover, set->pageBackground()), kMinGraphicContrast);
        EXPECT_GE(contrastRatio(set->commonBlack(), hover), kMinTextContrast);
        EXPECT_NE(hover, set->primaryYellow());
    }
}

TEST(Themes, LightAndDarkCarryEverySettingOfTheDesign) {
    struct Expected {
        Brightness brightness;
        QRgb scheme[10];  // primary, on, secondary, on, error, on, surface, on, background, on
        QRgb page, card, appBar, icon, indicator, selectedLabel, unselectedLabel;
    };
    const Expected light{Brightness::light,
                         {0xFFFFB800, 0xFF000000, 0xFFFFB800, 0xFF000000, 0xFFB00020, 0xFFFFFFFF,
                          0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000},
                         0xFFF4F4F4,
                         0xFFFFFFFF,
                         0xFFF4F4F4,
                         0xFF000000,
                         0xFF000000,
                         0xFFF4F4F4,
                         0xFF373737};
    const Expected dark{Brightness::dark,
                        {0xFFFFCE00, 0xFFFFFFFF, 0xFFFFCE00, 0xFF000000, 0xFFCF6679, 0xFF000000,
                         0xFF121212, 0xFFFFFFFF, 0xFF121212, 0xFFFFFFFF},
                        0xFF000000,
                        0xFF171717,
                        0xFF000000,
                        0xFFFFFFFF,
                        0xFFFDFDFD,
                        0xFF000000,
                        0xFFA3A3A3};
    for (const auto& [theme, expected] :
         {std::pair{lightTheme(), light}, std::pair{darkTheme(), dark}}) {
        SCOPED_TRACE(expected.brightness == Brightness::light ? "light" : "dark");
        EXPECT_EQ(theme.brightness, expected.brightness);
        EXPECT_TRUE(theme.useMaterial3);
        const auto& s = theme.colorScheme;
        const QRgb scheme[10] = {s.primary,    s.onPrimary,   s.secondary, s.onSecondary,
                                 s.error,      s.onError,     s.surface,   s.onSurface,
                                 s.background, s.onBackground};
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(scheme[i], expected.scheme[i]) << "colour scheme entry " << i;
        EXPECT_EQ(theme.pageBackground, expected.page);
        EXPECT_EQ(theme.cardColor, expected.card);
        EXPECT_EQ(theme.appBar.background, expected.appBar);
        EXPECT_EQ(theme.appBar.scrolledUnderElevation, 0);
        EXPECT_TRUE(theme.appBar.centerTitle);
        EXPECT_EQ(theme.appBar.toolbarHeight, 52);
        EXPECT_EQ(theme.iconColor, expected.icon);
        EXPECT_EQ(theme.tabBar.indicatorRadius, 29);
        EXPECT_EQ(theme.tabBar.indicatorColor, expected.indicator);
        EXPECT_EQ(theme.tabBar.dividerColor, 0x00000000u);
        EXPECT_EQ(theme.tabBar.selectedLabelColor, expected.selectedLabel);
        EXPECT_EQ(theme.tabBar.unselectedLabelColor, expected.unselectedLabel);
        EXPECT_EQ(theme.tabBar.selectedLabelStyle, (TextStyle{16, 500, 1.5, std::nullopt}));
        EXPECT_EQ(theme.tabBar.unselectedLabelStyle, (TextStyle{16, 400, 1.5, std::nullopt}));
    }
}

TEST(Themes, ApplyingOneSetsThePaletteTheFontAndTheThemeOfTheTree) {
    test::ensureGuiApplication();
    QWidget root;
    auto* child = new QWidget(&root);
    EXPECT_THROW(TavriTheme::of(child), std::logic_error);

    applyTheme(&root, darkTheme());
    EXPECT_EQ(TavriTheme::of(child), darkTheme());
    const QPalette palette = child->palette();
    EXPECT_EQ(palette.color(QPalette::Window).rgba(), 0xFF000000u);
    EXPECT_EQ(palette.color(QPalette::WindowText).rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(palette.color(QPalette::Base).rgba(), 0xFF171717u);
    EXPECT_EQ(palette.color(QPalette::Text).rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(palette.color(QPalette::Button).rgba(), 0xFF121212u);
    EXPECT_EQ(palette.color(QPalette::ButtonText).rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(palette.color(QPalette::Highlight).rgba(), 0xFFFFCE00u);
    // The scheme's white on-primary reads 1.5:1 on the yellow: selected text takes black.
    EXPECT_EQ(palette.color(QPalette::HighlightedText).rgba(), 0xFF000000u);
    EXPECT_EQ(child->font().pixelSize(), 14);
    EXPECT_EQ(child->font().families().value(0), QStringLiteral("Inter"));

    applyTheme(&root, lightTheme());
    EXPECT_EQ(TavriTheme::of(child).brightness, Brightness::light);
    EXPECT_EQ(child->palette().color(QPalette::Window).rgba(), 0xFFF4F4F4u);
    EXPECT_EQ(child->palette().color(QPalette::HighlightedText).rgba(), 0xFF000000u);
}

}  // namespace
}  // namespace tavri
