// tavri_design_system/tokens/color_tokens: the 36 named colours every view of the program paints
// with, in a light and a dark set, and the two process-wide sets.
#pragma once

#include "tavri_common/enums.h"

#include <QRgb>

#include <array>
#include <cstdint>
#include <string_view>

namespace tavri {

// A new token needs an enumerator here, a row with both colours in the table below, an accessor in
// FigmaThemeVariables if callers are to read it by name, and a new number in the count assertion.
// The enumerator's index is also its slot in the arrays of both sets.
enum class ColorToken {
    pageBackground,
    cardSurface,
    actionGreen,
    actionGreenBg,
    commonText,
    commonIcon,
    primaryYellow,
    gaugeSegment,
    commonDark,
    tabSelected,
    navbarBackground,
    commonBlack,
    commonWhite,
    grey10,
    grey7,
    actionGreenHover,
    actionGreenPressed,
    yellowPressed,
    yellowHover,
    offBg,
    grey11,
    grey9,
    grey4,
    successGreen,
    successBg,
    errorRed,
    errorBg,
    grey3,
    grey8,
    grey5,
    grey12,
    greenShader,
    chart1,
    chart2,
    warningBg,
    warningYellow
};

// One token with its colour in both sets. Colours are written 0xAARRGGBB: actionGreen's light
// 0xFF8DB309 is opaque, with red 0x8D (141), green 0xB3 (179) and blue 0x09 (9). An alpha byte
// left out would read as 00, fully transparent.
struct ColorTokenRow {
    ColorToken value;
    std::string_view name;
    QRgb light;
    QRgb dark;
};

// The single source of both sets: LightColors copies the light column and DarkColors the dark one,
// so a colour changed here reaches whatever reads that token.
template <>
struct EnumTable<ColorToken> {
    using Row = ColorTokenRow;
    static constexpr std::string_view typeName = "ColorToken";
    // The array's element type and length are deduced from the list, which is why each entry
    // spells out Row. A token that looks the same in both themes, such as commonBlack, still gives
    // its colour twice.
    static constexpr std::array rows{
        Row{ColorToken::pageBackground, "pageBackground", 0xFFF4F4F4u, 0xFF000000u},
        Row{ColorToken::cardSurface, "cardSurface", 0xFFFFFFFFu, 0xFF171717u},
        Row{ColorToken::actionGreen, "actionGreen", 0xFF8DB309u, 0xFFC1D872u},
        Row{ColorToken::actionGreenBg, "actionGreenBg", 0xFFECFFAFu, 0xFF4B6005u},
        Row{ColorToken::commonText, "commonText", 0xFF000000u, 0xFFFFFFFFu},
        Row{ColorToken::commonIcon, "commonIcon", 0xFF000000u, 0xFFFFFFFFu},
        Row{ColorToken::primaryYellow, "primaryYellow", 0xFFFFB800u, 0xFFFFCE00u},
        Row{ColorToken::gaugeSegment, "gaugeSegment", 0xFFF0F0F0u, 0xFF493F18u},
        Row{ColorToken::commonDark, "commonDark", 0xFF353535u, 0xFF353535u},
        Row{ColorToken::tabSelected, "tabSelected", 0xFF000000u, 0xFFFDFDFDu},
        Row{ColorToken::navbarBackground, "navbarBackground", 0xFFFFFFFFu, 0xFF0A0A0Au},
        Row{ColorToken::commonBlack, "commonBlack", 0xFF000000u, 0xFF000000u},
        Row{ColorToken::commonWhite, "commonWhite", 0xFFFFFFFFu, 0xFFFFFFFFu},
        Row{ColorToken::grey10, "grey10", 0xFF4C4C4Cu, 0xFFA3A3A3u},
        Row{ColorToken::grey7, "grey7", 0xFF5B5B5Bu, 0xFF5B5B5Bu},
        Row{ColorToken::actionGreenHover, "actionGreenHover", 0xFFE4F99Au, 0xFFEFFFB9u},
        Row{ColorToken::actionGreenPressed, "actionGreenPressed", 0xFFA3BA53u, 0xFFA3BA53u},
        Row{ColorToken::yellowPressed, "yellowPressed", 0xFFF5A200u, 0xFFFFA800u},
        Row{ColorToken::yellowHover, "yellowHover", 0xFFB58300u, 0xFFFFE162u},
        Row{ColorToken::offBg, "offBg", 0xFFF4F4F4u, 0xFFF4F4F4u},
        Row{ColorToken::grey11, "grey11", 0xFFFFFFFFu, 0xFFC7C7C7u},
        Row{ColorToken::grey9, "grey9", 0xFF373737u, 0xFFA3A3A3u},
        Row{ColorToken::grey4, "grey4", 0xFFF1F1F1u, 0xFF212121u},
        Row{ColorToken::successGreen, "successGreen", 0xFF39C32Cu, 0xFF39C32Cu},
        Row{ColorToken::successBg, "successBg", 0xFF9FC6A1u, 0xFF2A662Du},
        Row{ColorToken::errorRed, "errorRed", 0xFFFF4747u, 0xFFFF4747u},
        Row{ColorToken::errorBg, "errorBg", 0xFFE89696u, 0xFF772D2Du},
        Row{ColorToken::grey3, "grey3", 0xFFE4E4E4u, 0xFF212121u},
        Row{ColorToken::grey8, "grey8", 0xFF525252u, 0xFFACACACu},
        Row{ColorToken::grey5, "grey5", 0xFFE8E8E8u, 0xFF272727u},
        Row{ColorToken::grey12, "grey12", 0xFF8E8E8Eu, 0xFF575757u},
        Row{ColorToken::greenShader, "greenShader", 0xFFD7E1B3u, 0xFF41423Cu},
        Row{ColorToken::chart1, "chart1", 0xFFD0D0D0u, 0xFFD0D0D0u},
        Row{ColorToken::chart2, "chart2", 0xFFFFCE00u, 0xFFFFCE00u},
        Row{ColorToken::warningBg, "warningBg", 0xFFFCE483u, 0xFF7E752Eu},
        Row{ColorToken::warningYellow, "warningYellow", 0xFFE6BD19u, 0xFFE6BD19u},
    };
};

// Breaks the build when the table fails the order check. The sets place rows by value and would
// come out the same in another order, so this guards other uses of the table.
static_assert(enum_detail::rowsInOrder<ColorToken>());
// Changes together with the list of tokens. The arrays in both sets take their length from the
// same count.
static_assert(enumCount<ColorToken>() == 36);

// A token set. Sets have no equality of their own: two sets are the same only when they
// are the same object, which is what lets a scope skip a change to an equal-looking set.
class FigmaThemeVariables {
  public:
    // The virtual functions also make the type polymorphic, which isDarkSet needs to recognise
    // DarkColors by dynamic_cast.
    virtual ~FigmaThemeVariables() = default;
    // A copy would be a second object with the same colours, and TavriColors::setTokens, which
    // compares addresses, would take it for a change and notify the whole tree. Declaring these
    // also leaves the class without a move constructor.
    FigmaThemeVariables(const FigmaThemeVariables&) = delete;
    FigmaThemeVariables& operator=(const FigmaThemeVariables&) = delete;

    // The one function a set must supply. The named accessors below call it, so they cannot
    // disagree with a lookup by token.
    virtual QRgb value(ColorToken token) const = 0;

    // Shorthands for a token known when the code is written: darkColors().cardSurface() calls
    // value(ColorToken::cardSurface) and yields 0xFF171717. Code that holds the token in a
    // variable, as ColorRef does, calls value() directly.
    QRgb pageBackground() const { return value(ColorToken::pageBackground); }
    QRgb cardSurface() const { return value(ColorToken::cardSurface); }
    QRgb actionGreen() const { return value(ColorToken::actionGreen); }
    QRgb actionGreenBg() const { return value(ColorToken::actionGreenBg); }
    QRgb commonText() const { return value(ColorToken::commonText); }
    QRgb commonIcon() const { return value(ColorToken::commonIcon); }
    QRgb primaryYellow() const { return value(ColorToken::primaryYellow); }
    QRgb gaugeSegment() const { return value(ColorToken::gaugeSegment); }
    QRgb commonDark() const { return value(ColorToken::commonDark); }
    QRgb tabSelected() const { return value(ColorToken::tabSelected); }
    QRgb navbarBackground() const { return value(ColorToken::navbarBackground); }
    QRgb commonBlack() const { return value(ColorToken::commonBlack); }
    QRgb commonWhite() const { return value(ColorToken::commonWhite); }
    QRgb grey10() const { return value(ColorToken::grey10); }
    QRgb grey7() const { return value(ColorToken::grey7); }
    QRgb actionGreenHover() const { return value(ColorToken::actionGreenHover); }
    QRgb actionGreenPressed() const { return value(ColorToken::actionGreenPressed); }
    QRgb yellowPressed() const { return value(ColorToken::yellowPressed); }
    QRgb yellowHover() const { return value(ColorToken::yellowHover); }
    QRgb offBg() const { return value(ColorToken::offBg); }
    QRgb grey11() const { return value(ColorToken::grey11); }
    QRgb grey9() const { return value(ColorToken::grey9); }
    QRgb grey4() const { return value(ColorToken::grey4); }
    QRgb successGreen() const { return value(ColorToken::successGreen); }
    QRgb successBg() const { return value(ColorToken::successBg); }
    QRgb errorRed() const { return value(ColorToken::errorRed); }
    QRgb errorBg() const { return value(ColorToken::errorBg); }
    QRgb grey3() const { return value(ColorToken::grey3); }
    QRgb grey8() const { return value(ColorToken::grey8); }
    QRgb grey5() const { return value(ColorToken::grey5); }
    QRgb grey12() const { return value(ColorToken::grey12); }
    QRgb greenShader() const { return value(ColorToken::greenShader); }
    QRgb chart1() const { return value(ColorToken::chart1); }
    QRgb chart2() const { return value(ColorToken::chart2); }
    QRgb warningBg() const { return value(ColorToken::warningBg); }
    QRgb warningYellow() const { return value(ColorToken::warningYellow); }

  protected:
    // Has to be declared because the deleted copy constructor suppresses the implicit default one;
    // protected, since only a derived set builds this part.
    FigmaThemeVariables() = default;
};

// The set built from the light column. isDarkSet answers false for it, as it does for any set that
// is not a DarkColors.
class LightColors final : public FigmaThemeVariables {
  public:
    LightColors();
    // A plain array read without a bounds check, cheap enough for every paint; the token must be
    // one of the declared enumerators.
    QRgb value(ColorToken token) const override { return values_[enumIndex(token)]; }

  private:
    // Has no initial values of its own: the constructor's loop over the rows is what fills it, so
    // a token without a row would leave its slot unset.
    std::array<QRgb, enumCount<ColorToken>()> values_;
};

// The set built from the dark column. Its type carries meaning beyond the colours: isDarkSet tests
// for exactly this class, and textTokenOn gives up black text only in a set that passes. Another
// dark set written as a sibling class would be treated as light there.
class DarkColors final : public FigmaThemeVariables {
  public:
    DarkColors();
    QRgb value(ColorToken token) const override { return values_[enumIndex(token)]; }

  private:
    // Filled by the constructor alone, under the same rule as the array in LightColors: one row
    // for each token.
    std::array<QRgb, enumCount<ColorToken>()> values_;
};

// The one light and the one dark set of the process, made on first use.
const LightColors& lightColors();
// Each call returns the same object, so the address can stand for the theme and a scope may keep a
// pointer to it.
const DarkColors& darkColors();

}  // namespace tavri
