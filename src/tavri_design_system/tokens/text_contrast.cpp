#include "tavri_design_system/tokens/text_contrast.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavri {

namespace {

double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// CIE L*, 0 to 100: lightness as the eye spaces it, unlike luminance.
double lightness(QRgb colour) {
    const double y = relativeLuminance(colour);
    const double f = y > 216.0 / 24389 ? std::cbrt(y) : (24389.0 / 27 * y + 16) / 116;
    return 116 * f - 16;
}

bool isGrey(QRgb colour) {
    return qRed(colour) == qGreen(colour) && qGreen(colour) == qBlue(colour);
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
    if (isDarkSet(set) && contrastRatio(set.commonBlack(), ground) < kMinTextContrast)
        return ColorToken::commonText;
    return ColorToken::commonBlack;
}

QRgb readableOn(QRgb wanted, QRgb ground, const FigmaThemeVariables& set, double least) {
    if (contrastRatio(wanted, ground) >= least)
        return wanted;
    const double target = lightness(wanted);
    // Black or white always reaches a ratio the design asks for; the fallback only serves a
    // set without a grey that does.
    QRgb best = relativeLuminance(ground) > 0.18 ? 0xFF000000u : 0xFFFFFFFFu;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (ColorToken token : enumMembers<ColorToken>()) {
        const QRgb candidate = set.value(token);
        if (!isGrey(candidate) || contrastRatio(candidate, ground) < least)
            continue;
        const double distance = std::abs(lightness(candidate) - target);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

QRgb shadedToRead(QRgb wanted, QRgb ground, double least) {
    if (contrastRatio(wanted, ground) >= least)
        return wanted;
    const QRgb end = contrastRatio(0xFF000000u, ground) >= contrastRatio(0xFFFFFFFFu, ground)
                         ? 0xFF000000u
                         : 0xFFFFFFFFu;
    const auto mix = [](int from, int to, int step) {
        return from + ((to - from) * step + (to > from ? 127 : -127)) / 255;
    };
    // One step of the 255 a channel has: the first mix that reads is the least change. A colour
    // on the far side of the ground passes through it first, and the scan goes on past it.
    for (int step = 1; step <= 255; ++step) {
        const QRgb candidate =
            qRgba(mix(qRed(wanted), qRed(end), step), mix(qGreen(wanted), qGreen(end), step),
                  mix(qBlue(wanted), qBlue(end), step), qAlpha(wanted));
        if (contrastRatio(candidate, ground) >= least)
            return candidate;
    }
    return end;
}

}  // namespace tavri
