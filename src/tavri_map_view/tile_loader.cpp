/*
 * Takes each wanted tile through a disk lookup, a queue, a request and a decode into the memory
 * cache, with pending_ holding the stage it has reached. setWanted() sets the ranks and starts
 * lookups; pump() fills free request slots by rank; onDiskLooked(), onFetched() and onDecoded()
 * move a tile on or end it. Pool jobs leave the loader's state alone: they work on copies and
 * shared pointers and post their outcome through executor_, so they may outlive the loader.
 */
#include "tavri_map_view/tile_loader.h"

#include <algorithm>
#include <limits>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include "tavri_common/logging.h"
#include "tavri_common/shutdown.h"

namespace tavri::map {

namespace {

Logger& logger() {
    return Logger::get("TileLoader");
}

// Keeps decoding to these formats, whatever other image plugins Qt finds.
bool knownFormat(const QByteArray& format) {
    return format == "png" || format == "jpeg" || format == "jpg" || format == "webp";
}

}  // namespace

// Budgets, clock and transport keep their defaults.
TileLoaderOptions TileLoaderOptions::fromSettings(const MapTileSettings& settings) {
    TileLoaderOptions options;
    options.source = settings.source;
    options.userAgent = settings.userAgent();
    options.cacheRoot = settings.cacheDir;
    return options;
}

std::optional<QImage> decodeTile(const std::string& body) {
    // Not a copy: body has to outlive the reader, which it does since both end with this call.
    QByteArray bytes = QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!knownFormat(reader.format()))
        return std::nullopt;
    // The header's size, before a single pixel is allocated.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > TileLoaderOptions::maxImageSide ||
        size.height() > TileLoaderOptions::maxImageSide)
        return std::nullopt;
    QImage image = reader.read();
    // Checked again on the pixels themselves, as the header only announces a size.
    if (image.isNull() || image.width() > TileLoaderOptions::maxImageSide ||
        image.height() > TileLoaderOptions::maxImageSide)
        return std::nullopt;
    // Formats QPainter draws without converting; doing it here keeps that work out of painting.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

namespace {

HttpClientOptions clientOptions(const TileLoaderOptions& options) {
    HttpClientOptions client;
    // Tiles may come slowly over a poor link; the view stays usable meanwhile,
    // so they get more time than the shared client's requests.
    client.connectTimeout = std::chrono::seconds(5);
    client.receiveTimeout = std::chrono::seconds(10);
    client.headers.set("User-Agent", options.userAgent);
    return client;
}

// Two threads: decoding is quick, and a prune of a large cache must not hold
// up the lookups for long.
QThreadPool& diskPool() {
    // Never destroyed: a job may outlive every map. The process's exit waits for it.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(2);
        registerShutdownStep("tile disk jobs", ShutdownLayer::common, std::chrono::seconds(3),
                             [made](std::chrono::milliseconds limit) {
                                 // Drops the jobs that have not started, then waits for the
                                 // running ones; false when the limit passes first.
                                 made->clear();
                                 return made->waitForDone(static_cast<int>(limit.count()));
                             });
        return made;
    }();
    return *pool;
}

// The pool deletes the job once it has run, so a job must own or share whatever it uses.
template <typename Job>
void runOnDiskPool(Job job) {
    diskPool().start(QRunnable::create(std::move(job)));
}

}  // namespace

// Clears nothing, so queued jobs are waited for too. What they posted may still be waiting in an
// executor.
bool waitForTileDiskJobs(std::chrono::milliseconds limit) {
    return diskPool().waitForDone(static_cast<int>(limit.count()));
}

// Members are built in the order the class declares them: options_ must stay ahead of client_ and
// memory_, which read it once the parameter has been moved from.
TileLoader::TileLoader(TileLoaderOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      client_(clientOptions(options_),
              options_.transport ? options_.transport : defaultHttpTransport()),
      memory_(options_.memoryBudgetBytes),
      executor_(std::make_shared<LoopExecutor>()) {
    memory_.setPinned([this](const TileKey& key) { return wanted(key); });
    // Without a source disk_ stays null; setWanted() then starts no lookup, so nothing reaches it.
    if (options_.source) {
        TileDiskCache::Options disk;
        disk.root = options_.cacheRoot;
        disk.sourceFolder = options_.source->cacheFolderName();
        disk.budgetBytes = options_.diskBudgetBytes;
        disk.clock = options_.clock;
        disk_ = std::make_shared<TileDiskCache>(std::move(disk));
        runOnDiskPool([disk = disk_] { disk->prune(); });
    }
}

TileLoader::~TileLoader() {
    for (auto& [key, pending] : pending_) {
        if (pending.token)
            pending.token->cancel("the map view went away");
    }
    // Jobs under way finish on their own (a prune stops at its next file) and
    // what they post is dropped: nothing here waits for the disk.
    if (disk_)
        disk_->abandon();
    // From here on no posted outcome that holds `this` can run.
    executor_->shutdown();
}

void TileLoader::setWanted(const std::vector<TileKey>& keys) {
    rank_.clear();
    // try_emplace keeps the first, better rank of a key listed twice.
    for (std::size_t i = 0; i < keys.size(); ++i)
        rank_.try_emplace(keys[i], static_cast<int>(i));

    for (auto it = pending_.begin(); it != pending_.end();) {
        const Stage stage = it->second.stage;
        // Lookups and decodes stay listed even when unwanted: their jobs run on regardless, and
        // the entry keeps a returning tile from being started twice.
        if (!wanted(it->first) && (stage == Stage::queued || stage == Stage::fetching)) {
            if (stage == Stage::fetching) {
                // inFlight_ is left alone: the slot is given back in onFetched(), when the
                // cancelled request ends.
                it->second.token->cancel("the tile left the view");
                ++stats_.cancelled;
            }
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    // Forgetting the failure here is what lets a tile be asked for again when it comes back.
    std::erase_if(failed_, [this](const TileKey& key) { return !wanted(key); });

    if (options_.source) {
        for (const TileKey& key : keys) {
            if (!memory_.contains(key) && !failed_.count(key) && !pending_.count(key))
                startDiskLookup(key);
        }
    }
    pump();
    checkSettled();
}

void TileLoader::startDiskLookup(const TileKey& key) {
    // A miss is queued at once, so that the requests go out by rank rather
    // than in the order the disk lookups happen to finish.
    if (!disk_->has(key)) {
        pending_[key] = Pending{Stage::queued, nullptr};
        return;
    }
    pending_[key] = Pending{Stage::diskLookup, nullptr};
    // `this` is used only by what is posted, which never runs once the loader is gone.
    runOnDiskPool([this, key, disk = disk_, executor = executor_] {
        if (disk->abandoned())
            return;
        std::optional<TileDiskCache::Hit> hit = disk->read(key);
        std::optional<QImage> image;
        if (hit) {
            image = decodeTile(hit->body);
            // An unreadable file would fail at each lookup; without it the tile is fetched and
            // written anew.
            if (!image)
                disk->remove(key);
        }
        const bool stale = hit && hit->stale;
        const bool decoded = hit.has_value();
        // stats_ is not atomic, so the count too is left to the posted part.
        executor->post([this, key, image = std::move(image), stale, decoded]() mutable {
            if (decoded)
                ++stats_.decoded;
            onDiskLooked(key, std::move(image), stale);
        });
    });
}

void TileLoader::onDiskLooked(TileKey key, std::optional<QImage> image, bool stale) {
    auto found = pending_.find(key);
    if (found == pending_.end() || found->second.stage != Stage::diskLookup)
        return;
    if (image) {
        ++stats_.diskHits;
        memory_.insert(key, std::move(*image));
        emit tileArrived();
    }
    // A fresh image ends the tile's way. A wanted tile that was missing, undecodable or stale goes
    // on to the network, a stale one already showing.
    if ((image && !stale) || !wanted(key)) {
        pending_.erase(found);
    } else {
        found->second.stage = Stage::queued;
    }
    pump();
    checkSettled();
}

void TileLoader::pump() {
    while (inFlight_ < TileLoaderOptions::maxInFlight) {
        auto best = pending_.end();
        int bestRank = std::numeric_limits<int>::max();
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->second.stage != Stage::queued)
                continue;
            const auto rank = rank_.find(it->first);
            if (rank != rank_.end() && rank->second < bestRank) {
                bestRank = rank->second;
                best = it;
            }
        }
        if (best == pending_.end())
            return;
        // All of this is set before fetch(), which runs at once up to its first suspension. `best`
        // is not touched after the call, and the next round searches afresh.
        best->second.stage = Stage::fetching;
        best->second.token = CancelToken::create();
        ++inFlight_;
        ++stats_.requests;
        fetch(best->first, best->second.token);
    }
}

// Key and token are taken by value: pump() passes references into a pending_ entry that may be
// erased while the request is suspended.
QCoro::Task<void> TileLoader::fetch(TileKey key, std::shared_ptr<CancelToken> token) {
    // Turns null if the loader is destroyed before the request ends.
    QPointer<TileLoader> self(this);
    HttpRequest request;
    request.url = options_.source->url(key);
    request.cancelToken = token;
    request.maxBodyBytes = TileLoaderOptions::maxBodyBytes;
    std::optional<std::string> body;
    std::exception_ptr error;
    try {
        HttpResponse response = co_await client_.fetch(std::move(request));
        body = std::move(response.body);
    } catch (...) {
        // Kept rather than handled here, so that success and failure both reach onFetched(), which
        // frees the slot.
        error = std::current_exception();
    }
    if (self)
        self->onFetched(key, token, std::move(body), error);
}

void TileLoader::onFetched(const TileKey& key, const std::shared_ptr<CancelToken>& token,
                           std::optional<std::string> body, std::exception_ptr error) {
    --inFlight_;
    // A tile that left and came back has a new entry with another token or none; comparing tokens
    // keeps the old request's outcome from being taken for the new one.
    auto found = pending_.find(key);
    if (found == pending_.end() || found->second.token != token) {
        // Cancelled when it left the view: its outcome is not wanted.
        pump();
        checkSettled();
        return;
    }
    if (error) {
        // No retry and no message: the cell keeps its ancestor or its grid.
        logger().fine("Tile " + redactedUrl(options_.source->url(key)) + " failed", error);
        ++stats_.failed;
        pending_.erase(found);
        // No check that it is wanted: setWanted() has already erased fetching tiles that are not.
        failed_.insert(key);
        pump();
        checkSettled();
        return;
    }
    found->second.stage = Stage::decoding;
    found->second.token.reset();
    ++stats_.decoded;
    // With no error there is a body. It is written to disk only once it has decoded, so a bad
    // answer is not cached.
    runOnDiskPool([this, key, disk = disk_, executor = executor_, body = std::move(*body)] {
        if (disk->abandoned())
            return;
        std::optional<QImage> image = decodeTile(body);
        if (image)
            disk->write(key, body);
        executor->post(
            [this, key, image = std::move(image)]() mutable { onDecoded(key, std::move(image)); });
    });
    // The slot is free while the tile decodes. It is still pending, so there is no change to
    // settled() to report.
    pump();
}

void TileLoader::onDecoded(TileKey key, std::optional<QImage> image) {
    pending_.erase(key);
    if (image) {
        memory_.insert(key, std::move(*image));
        emit tileArrived();
    } else {
        logger().fine("Tile " + redactedUrl(options_.source->url(key)) +
                      " is not an image of at most 1024 pixels a side");
        ++stats_.failed;
        // The tile may have left during the decode; marking it then would block it on its return,
        // as setWanted() has already cleared failed_ of unwanted keys.
        if (wanted(key))
            failed_.insert(key);
    }
    checkSettled();
}

// Unwanted tiles still in a lookup or decode do not count.
bool TileLoader::settled() const {
    return std::none_of(pending_.begin(), pending_.end(),
                        [this](const auto& entry) { return wanted(entry.first); });
}

// Signals only the change from unsettled to settled. wasSettled_ starts false, so a first
// setWanted() that needs nothing signals too.
void TileLoader::checkSettled() {
    const bool now = settled();
    if (now && !wasSettled_)
        emit tilesSettled();
    wasSettled_ = now;
}

}  // namespace tavri::map
