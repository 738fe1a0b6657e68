/*
 * Turns sRGB colours into luminances, two luminances into a contrast ratio, and that ratio into
 * the token for a black text.
 */
#include "tavri_design_system/text_contrast.h"

#include <algorithm>
#include <cmath>

namespace tavri {

namespace {

double linear(int channel) {
    const double c = channel / 255.0;
    // Channels up to 10 (10/255 is about 0.039) take the straight part, those from 11 the power
    // curve.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

double relativeLuminance(QRgb colour) {
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) +
           0.0722 * linear(qBlue(colour));
}

double contrastRatio(QRgb a, QRgb b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isDarkSet(const FigmaThemeVariables& set) {
    return dynamic_cast<const DarkColors*>(&set) != nullptr;
}

ColorToken textTokenOn(QRgb ground, const FigmaThemeVariables& set) {
    // The set is tested first, so outside the dark set no contrast is computed.
    if (isDarkSet(set) && contrastRatio(set.commonBlack(), ground) < kMinTextContrast)
        return ColorToken::commonText;
    return ColorToken::commonBlack;
}

}  // namespace tavri
