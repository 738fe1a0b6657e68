// tavri_design_system/tokens/text_contrast: how far apart two colours read, the colour of the
// design's fixed black texts on a coloured ground (verdict cells, the gauge's bubble), and
// the colour a text or line takes where the one it is meant in does not read.
#pragma once

#include "tavri_design_system/tokens/color_tokens.h"

#include <QRgb>

namespace tavri {

// The least contrast of body text with its ground.
inline constexpr double kMinTextContrast = 4.5;
// The least contrast of large text (24 px, or 18.7 px bold) and of the lines and fills that
// tell a state (a selected pill, a progress track) with what lies around them.
inline constexpr double kMinGraphicContrast = 3.0;

// The relative luminance of an sRGB colour, 0 (black) to 1 (white); alpha is ignored.
double relativeLuminance(QRgb colour);
// (lighter + 0.05) ÷ (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrastRatio(QRgb a, QRgb b);

bool isDarkSet(const FigmaThemeVariables& set);

// The token a fixed black text is drawn in on `ground`: commonBlack, except in the dark set
// where black would read below kMinTextContrast; there the set's main text colour. The
// dark set's coloured grounds are dimmed for white text, and black on them is unreadable.
ColorToken textTokenOn(QRgb ground, const FigmaThemeVariables& set);

// The colour a text or graphic meant in `wanted` is drawn in on `ground`: `wanted` where it
// reaches `least`, else the grey of the set (a token with equal red, green and blue, black
// and white included) nearest to it in lightness that does. Greys only, so that a text that
// gives way never takes the hue of a verdict or a warning; ties go to the earlier token.
QRgb readableOn(QRgb wanted, QRgb ground, const FigmaThemeVariables& set,
                double least = kMinTextContrast);

// The colour a link, a marked day or a part of a control meant in `wanted` is drawn in on
// `ground`: `wanted` where it reaches `least`, else `wanted` mixed with black (on a light
// ground) or white (on a dark one) no further than it takes to reach it. Unlike readableOn it
// keeps the hue, for colours that carry meaning by it: a green link stays a green link.
QRgb shadedToRead(QRgb wanted, QRgb ground, double least = kMinTextContrast);

}  // namespace tavri
