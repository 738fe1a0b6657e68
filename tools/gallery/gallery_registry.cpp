#include "gallery_registry.h"

#include "pages/calendar_page.h"
#include "pages/navigation_page.h"

#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/tavri_theme.h"

#include <QCoreApplication>
#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace tavri::gallery {

void GalleryRegistry::add(GalleryPage page) {
    auto existing = std::find_if(pages_.begin(), pages_.end(),
                                 [&page](const GalleryPage& p) { return p.name == page.name; });
    if (existing != pages_.end())
        *existing = std::move(page);
    else
        pages_.push_back(std::move(page));
}

const GalleryPage* GalleryRegistry::find(const QString& name) const {
    for (const auto& page : pages_) {
        if (page.name == name)
            return &page;
    }
    return nullptr;
}

GalleryRegistry registerAllPages() {
    GalleryRegistry registry;
    registerFoundationPages(registry);
    registerMapPage(registry);
    registerControlPages(registry);
    registerResultPages(registry);
    registry.add({QStringLiteral("navigation"), QStringLiteral("Navegação"),
                  [](int) { return makeNavigationPage(); }});
    registry.add({QStringLiteral("calendar"), QStringLiteral("Seletor de período"),
                  [](int) { return makeCalendarPage(); }});
    return registry;
}

namespace {

constexpr int kMargin = 24;

// As tall as the page needs at the frame's width. A resize, not a fixed height: a shown
// window's size limits go to the platform, which the offscreen one warns it cannot take.
void fitHeight(QWidget* frame) {
    QLayout* layout = frame->layout();
    const int width = frame->width();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalSizeHint().height();
    frame->resize(width, std::max(height, layout->totalMinimumSize().height()));
    layout->activate();
}

void showFrame(QWidget* frame) {
    if (frame->isVisible())
        return;
    // What a page does as it comes into view (a calendar taking its colours, a tab
    // choosing its preset) is part of what users see.
    // Unfocused, as a window is until the user moves into it: no focus ring in the images.
    frame->setAttribute(Qt::WA_ShowWithoutActivating);
    frame->show();
    QCoreApplication::processEvents();
    if (QWidget* focused = frame->focusWidget())
        focused->clearFocus();
    fitHeight(frame);
}

}  // namespace

std::unique_ptr<QWidget> buildFrame(const GalleryPage& page, bool dark, int width) {
    auto frame = std::make_unique<QWidget>();
    frame->setObjectName(QStringLiteral("galleryFrame"));
    TavriColors::install(
        frame.get(), dark ? static_cast<const FigmaThemeVariables&>(darkColors()) : lightColors());
    applyTheme(frame.get(), dark ? darkTheme() : lightTheme());
    frame->setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(frame.get());
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(16);
    auto* title = new TavriText(page.title, TextStyle::medium24);
    layout->addWidget(title);
    QWidget* content = page.build(width - 2 * kMargin);
    content->setObjectName(QStringLiteral("galleryPage"));
    layout->addWidget(content);
    layout->addStretch(1);

    frame->setFixedWidth(width);
    fitHeight(frame.get());
    return frame;
}

QImage renderFrame(QWidget* frame) {
    if (frame->isWindow())
        showFrame(frame);
    frame->ensurePolished();
    if (auto* layout = frame->layout())
        layout->activate();
    QImage image(frame->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    frame->render(&painter, QPoint(), QRegion(),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
    return image;
}

}  // namespace tavri::gallery
