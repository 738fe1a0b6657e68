/*
 * Fills the light and dark sets from their own columns of one row table, placing each colour by
 * its token's index, and hands out one shared object of each.
 */
#include "tavri_design_system/tokens/color_tokens.h"

namespace tavri {

LightColors::LightColors() {
    for (const auto& row : EnumTable<ColorToken>::rows)
        values_[enumIndex(row.value)] = row.light;
}

DarkColors::DarkColors() {
    for (const auto& row : EnumTable<ColorToken>::rows)
        values_[enumIndex(row.value)] = row.dark;
}

const LightColors& lightColors() {
    static const LightColors set;
    return set;
}

const DarkColors& darkColors() {
    static const DarkColors set;
    return set;
}

}  // namespace tavri
