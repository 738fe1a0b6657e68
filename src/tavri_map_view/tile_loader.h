// Brings the tiles the view wants into memory: from the memory cache, the
// disk cache (read and decoded off the UI thread) or the tile service, at most
// six requests at once, the wanted tiles nearest the view's centre first.
// A tile that leaves the view before it arrives is cancelled; a tile that
// failed is asked for again only once it has left the view and come back.
// Disk work runs on a pool of the whole process, so that closing a map never
// waits for it: what a closed map's jobs bring back is dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QCoroTask>
#include <QImage>
#include <QObject>

#include "tavri_common/async/loop_executor.h"
#include "tavri_common/http_client.h"
#include "tavri_map_view/tile_cache.h"
#include "tavri_map_view/tile_source.h"
#include "tavri_map_view/web_mercator.h"

namespace tavri::map {

struct TileLoaderOptions {
    static constexpr int maxInFlight = 6;
    static constexpr std::size_t maxBodyBytes = 2u * 1024 * 1024;
    // A larger image is a misbehaving server, not a tile.
    static constexpr int maxImageSide = 1024;

    // None: no requests at all, the view shows its grid.
    std::optional<TileSource> source;
    std::string userAgent;
    std::filesystem::path cacheRoot;
    std::size_t memoryBudgetBytes = TileMemoryCache::defaultBudgetBytes;
    uint64_t diskBudgetBytes = TileDiskCache::defaultBudgetBytes;
    const Clock* clock = &Clock::system();
    // Null: the process's libcurl transport.
    std::shared_ptr<HttpTransport> transport;

    static TileLoaderOptions fromSettings(const MapTileSettings& settings);
};

// The decoded tile, premultiplied; nullopt for a body that is not an image of
// a known format within maxImageSide a side.
std::optional<QImage> decodeTile(const std::string& body);

// Waits at most `limit` for the disk jobs of every map, closed ones too, to
// end; true when they did. The process's shutdown step does the same.
bool waitForTileDiskJobs(std::chrono::milliseconds limit);

class TileLoader : public QObject {
    Q_OBJECT

  public:
    struct Stats {
        int requests = 0;
        int cancelled = 0;
        int failed = 0;
        // Bodies handed to the decoder, from the network or the disk.
        int decoded = 0;
        int diskHits = 0;
    };

    explicit TileLoader(TileLoaderOptions options, QObject* parent = nullptr);
    ~TileLoader() override;

    // The tiles the view shows, most wanted first. Tiles no longer wanted
    // that are in flight are cancelled.
    void setWanted(const std::vector<TileKey>& keys);
    // A tile in memory, marked as just used; null when not there.
    const QImage* tile(const TileKey& key) { return memory_.find(key); }
    // The same without marking it, for ancestors drawn in place of a tile.
    const QImage* peekTile(const TileKey& key) const { return memory_.peek(key); }
    // No wanted tile is still on its way.
    bool settled() const;
    bool hasSource() const { return options_.source.has_value(); }
    int inFlight() const { return inFlight_; }

    Stats stats() const { return stats_; }
    const TileMemoryCache& memory() const { return memory_; }

  signals:
    // A tile came into memory.
    void tileArrived();
    // The last wanted tile on its way arrived or failed (or none was needed).
    void tilesSettled();

  private:
    enum class Stage { diskLookup, queued, fetching, decoding };
    struct Pending {
        Stage stage = Stage::diskLookup;
        std::shared_ptr<CancelToken> token;
    };

    void startDiskLookup(const TileKey& key);
    void onDiskLooked(TileKey key, std::optional<QImage> image, bool stale);
    void pump();
    QCoro::Task<void> fetch(TileKey key, std::shared_ptr<CancelToken> token);
    void onFetched(const TileKey& key, const std::shared_ptr<CancelToken>& token,
                   std::optional<std::string> body, std::exception_ptr error);
    void onDecoded(TileKey key, std::optional<QImage> image);
    void checkSettled();
    bool wanted(const TileKey& key) const { return rank_.count(key) != 0; }

    TileLoaderOptions options_;
    HttpClient client_;
    TileMemoryCache memory_;
    std::shared_ptr<TileDiskCache> disk_;
    // Outcomes of disk jobs come back through it; shut down with the loader.
    std::shared_ptr<LoopExecutor> executor_;

    std::unordered_map<TileKey, int, TileKeyHash> rank_;
    std::unordered_map<TileKey, Pending, TileKeyHash> pending_;
    std::unordered_set<TileKey, TileKeyHash> failed_;
    int inFlight_ = 0;
    bool wasSettled_ = false;
    Stats stats_;
};

}  // namespace tavri::map
