// The tiles kept: decoded images in memory, bounded by their bytes and
// dropped least recently used first; and the encoded files on disk, one
// folder per tile source, bounded in size and in age.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QImage>

#include "tavri_common/clock.h"
#include "tavri_map_view/web_mercator.h"

namespace tavri::map {

// Decoded tiles, for the UI thread only.
class TileMemoryCache {
  public:
    static constexpr std::size_t defaultBudgetBytes = 64u * 1024 * 1024;

    explicit TileMemoryCache(std::size_t budgetBytes = defaultBudgetBytes)
        : budgetBytes_(budgetBytes) {}

    // The tile, marked as just used; null when not kept.
    const QImage* find(const TileKey& key);
    // Not marked as used: for looking around (ancestors) while painting.
    const QImage* peek(const TileKey& key) const;
    bool contains(const TileKey& key) const { return entries_.count(key) != 0; }
    // Keeps the tile, dropping the least recently used ones past the budget.
    // A tile larger than the whole budget is not kept.
    void insert(const TileKey& key, QImage image);
    // Tiles that are never dropped to make room (those in view): a view
    // larger than the budget overruns it rather than lose its own tiles.
    void setPinned(std::function<bool(const TileKey&)> pinned) { pinned_ = std::move(pinned); }

    std::size_t bytes() const { return bytes_; }
    std::size_t budgetBytes() const { return budgetBytes_; }
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        QImage image;
        std::list<TileKey>::iterator use;
    };
    std::size_t budgetBytes_;
    std::size_t bytes_ = 0;
    // Most recently used first.
    std::list<TileKey> uses_;
    std::unordered_map<TileKey, Entry, TileKeyHash> entries_;
    std::function<bool(const TileKey&)> pinned_;
};

// Encoded tiles on disk under <root>/<source folder>/<z>/<x>/<y>@2x.png, and
// nothing else: the root is a setting and may be a folder of the user's own,
// so only files of that layout are ever pruned. Folders are made for the
// owner alone and tiles are readable by the owner alone. Safe to use from any
// thread.
class TileDiskCache {
  public:
    static constexpr uint64_t defaultBudgetBytes = 200'000'000;
    static constexpr std::chrono::hours defaultMaxAge{24 * 30};
    static constexpr int pruneEveryWrites = 100;
    // Source folders are named by this many lowercase hexadecimal digits.
    static constexpr std::size_t sourceFolderNameLength = 24;
    static constexpr int maxZoom = 18;

    struct Options {
        // The cache folder of every source (TAVRI_TILE_CACHE_DIR); empty: nothing is kept.
        std::filesystem::path root;
        // This source's folder under the root.
        std::string sourceFolder;
        uint64_t budgetBytes = defaultBudgetBytes;
        std::chrono::milliseconds maxAge = defaultMaxAge;
        const Clock* clock = &Clock::system();
    };

    explicit TileDiskCache(Options options);

    struct Hit {
        std::string body;
        // Older than the maximum age: to be fetched again, shown meanwhile.
        bool stale = false;
    };
    std::optional<Hit> read(const TileKey& key) const;
    // Whether a file is there: one stat, cheap enough for the UI thread.
    bool has(const TileKey& key) const;
    // Under a temporary name first, then renamed over the old file, so a
    // reader never sees half a tile. Every pruneEveryWrites writes, prunes.
    // Failures are logged and otherwise ignored: the cache is an aid.
    void write(const TileKey& key, const std::string& body);
    void remove(const TileKey& key);
    // Removes the oldest tiles of every source folder under the root until
    // they fit the budget, and temporary files of writes that never ended.
    // Slow on a large cache: never on the UI thread.
    void prune();
    // For an owner that goes away: a prune under way stops at its next file,
    // and jobs still waiting for the owner can tell that they are not wanted.
    void abandon() { abandoned_ = true; }
    bool abandoned() const { return abandoned_; }

    std::filesystem::path pathOf(const TileKey& key) const;
    // Whether a folder under the root is a source folder, this cache's or
    // another source's.
    bool isSourceFolder(const std::string& name) const;

  private:
    struct PrunedFile;
    bool makeTileFolder(const std::filesystem::path& folder);
    void collectTiles(const std::filesystem::path& source, std::vector<PrunedFile>& tiles);

    Options options_;
    std::filesystem::path folder_;
    std::atomic<int> writes_{0};
    std::atomic<bool> abandoned_{false};
    std::once_flag folderTightened_;
    std::mutex pruneMutex_;
};

}  // namespace tavri::map
