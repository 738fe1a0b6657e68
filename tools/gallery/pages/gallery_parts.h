// Small pieces the gallery's pages share.
#pragma once

#include "tavri_design_system/tavri_text.h"

namespace tavri::gallery {

// The grey title over one group of a page.
inline TavriText* caption(const QString& text) {
    auto* label = new TavriText(text, TextStyle::medium14);
    label->setColorToken(ColorToken::grey9);
    return label;
}

}  // namespace tavri::gallery
