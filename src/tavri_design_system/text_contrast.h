// tavri_design_system/text_contrast: how far apart two colours read, and the colour of the
// design's fixed black texts on a coloured ground (verdict cells, the gauge's bubble).
#pragma once

#include "tavri_design_system/color_tokens.h"

#include <QRgb>

namespace tavri {

// The least contrast of body text with its ground.
inline constexpr double kMinTextContrast = 4.5;

// The relative luminance of an sRGB colour, 0 (black) to 1 (white); alpha is ignored.
double relativeLuminance(QRgb colour);
// (lighter + 0.05) ÷ (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrastRatio(QRgb a, QRgb b);

bool isDarkSet(const FigmaThemeVariables& set);

// The token a fixed black text is drawn in on `ground`: commonBlack, except in the dark set
// where black would read below kMinTextContrast; there the set's main text colour. The
// dark set's coloured grounds are dimmed for white text, and black on them is unreadable.
ColorToken textTokenOn(QRgb ground, const FigmaThemeVariables& set);

}  // namespace tavri
