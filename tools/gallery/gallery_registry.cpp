#include "gallery_registry.h"

#include "pages/calendar_page.h"
#include "pages/navigation_page.h"

#include "tavri_design_system/color_tokens.h"
#include "tavri_design_system/tavri_colors.h"
#include "tavri_design_system/tavri_text.h"
#include "tavri_design_system/tavri_theme.h"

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
    registry.add({QStringLiteral("navigation"), QStringLiteral("Navigation"),
                  [](int) { return makeNavigationPage(); }});
    registry.add({QStringLiteral("calendar"), QStringLiteral("Period picker"),
                  [](int) { return makeCalendarPage(); }});
    return registry;
}

namespace {

constexpr int kMargin = 24;

}  // namespace

std::unique_ptr<QWidget> buildFrame(const GalleryPage& page, bool dark, int width) {
    auto frame = std::make_unique<QWidget>();
    frame->setObjectName(QStringLiteral("galleryFrame"));
    TavriColors::install(
        frame.get(), dark ? static_cast<const FigmaThemeVariables&>(darkColors()) : lightColors());
    applyTheme(frame.get(), dark ? darkTheme() : lightTheme());
    frame->setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(16);
    auto* title = new TavriText(page.title, TextStyle::medium24);
    layout->addWidget(title);
    QWidget* content = page.build(width - 2 * kMargin);
    content->setObjectName(QStringLiteral("galleryPage"));
    layout->addWidget(content);
    layout->addStretch(1);

    frame->setFixedWidth(width);
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalSizeHint().height();
    frame->setFixedHeight(std::max(height, layout->totalMinimumSize().height()));
    layout->activate();
    return frame;
}

QImage renderFrame(QWidget* frame) {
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
