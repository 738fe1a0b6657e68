// tools/gallery/gallery_registry: the gallery's pages by name, and the frame each page is
// shown and rendered in. Pages come from any library: each offers a function that adds
// its pages to a registry, and registerAllPages() calls them all.
#pragma once

#include <QImage>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace tavri::gallery {

struct GalleryPage {
    QString name;   // for --page and file names: lower case, no blanks
    QString title;  // shown above the page
    // Builds the page for a frame of this width (the width the page may fill).
    std::function<QWidget*(int width)> build;
};

class GalleryRegistry {
  public:
    // Later additions under an existing name replace it.
    void add(GalleryPage page);
    const std::vector<GalleryPage>& pages() const { return pages_; }
    const GalleryPage* find(const QString& name) const;

  private:
    std::vector<GalleryPage> pages_;
};

// Every page of every library, in order.
GalleryRegistry registerAllPages();

// The pages of the design system's foundation: tokens, type, icons, dials.
void registerFoundationPages(GalleryRegistry& registry);
// The general controls (pages/controls_page.cpp).
void registerControlPages(GalleryRegistry& registry);
// The result cells and widgets (pages/result_pages.cpp).
void registerResultPages(GalleryRegistry& registry);

// The map page: the places map over the tile lab (started in-process on first use), or
// over a real tile service from this base address (the key from TAVRI_TILE_KEY).
void registerMapPage(GalleryRegistry& registry);
void useRealTiles(std::string baseUrl);
// Processes events until no map in the frame waits for a tile, or the limit passes;
// false when the limit passed.
bool waitForMaps(QWidget* frame, std::chrono::milliseconds limit);

// The frame of one page: a root with the theme's colour scope and palette, the title
// and the page, `width` wide and as tall as the page needs.
std::unique_ptr<QWidget> buildFrame(const GalleryPage& page, bool dark, int width);
// The frame painted into an image, shown first when it is a window of its own.
QImage renderFrame(QWidget* frame);

// The widths and themes --png renders.
inline constexpr int kPngWidths[] = {700, 1100, 1600};

}  // namespace tavri::gallery
