// Small pieces the gallery's pages share: a caption over a specimen,
// and a row or column of specimens.
#pragma once

#include "tavri_design_system/text/tavri_text.h"

#include <QBoxLayout>
#include <QWidget>

#include <initializer_list>

namespace tavri::gallery {

inline TavriText* caption(const QString& text) {
    auto* label = new TavriText(text, TextStyle::medium14);
    label->setColorToken(ColorToken::grey9);
    return label;
}

// The widgets 12 apart, a row kept to the start or a column.
inline QWidget* lineOf(std::initializer_list<QWidget*> widgets, QBoxLayout::Direction direction) {
    auto* box = new QWidget;
    auto* layout = new QBoxLayout(direction, box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const Qt::Alignment align =
        direction == QBoxLayout::LeftToRight ? Qt::AlignVCenter : Qt::Alignment();
    for (QWidget* widget : widgets)
        layout->addWidget(widget, 0, align);
    if (direction == QBoxLayout::LeftToRight)
        layout->addStretch(1);
    return box;
}

}  // namespace tavri::gallery
