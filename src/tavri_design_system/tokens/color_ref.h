// tavri_design_system/tokens/color_ref: a colour a control is given, either a token of the set
// it paints with (so it follows a change of theme) or a fixed colour.
#pragma once

#include "tavri_design_system/tokens/color_tokens.h"

#include <QColor>
#include <QRgb>

#include <variant>

class QWidget;

namespace tavri {

class ColorRef {
  public:
    // Implicit on purpose: callers write ColorToken::grey4 or a QRgb where a colour goes.
    ColorRef(ColorToken token) : value_(token) {}  // NOLINT(google-explicit-constructor)
    ColorRef(QRgb rgb) : value_(rgb) {}            // NOLINT(google-explicit-constructor)

    // The colour as `widget` paints it now.
    QColor resolve(const QWidget* widget) const;
    bool isToken() const { return std::holds_alternative<ColorToken>(value_); }

    bool operator==(const ColorRef&) const = default;

  private:
    std::variant<ColorToken, QRgb> value_;
};

}  // namespace tavri
