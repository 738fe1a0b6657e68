#include "tavri_map_view/tile_cache.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace tavri::map {

namespace fs = std::filesystem;

namespace {

Logger& logger() {
    return Logger::get("TileCache");
}

int64_t modifiedEpochMillis(const fs::file_time_type& time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

constexpr std::string_view temporarySuffix = ".part";

}  // namespace

const QImage* TileMemoryCache::find(const TileKey& key) {
    auto found = entries_.find(key);
    if (found == entries_.end())
        return nullptr;
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return &found->second.image;
}

const QImage* TileMemoryCache::peek(const TileKey& key) const {
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second.image;
}

void TileMemoryCache::insert(const TileKey& key, QImage image) {
    const auto bytes = static_cast<std::size_t>(image.sizeInBytes());
    if (auto found = entries_.find(key); found != entries_.end()) {
        bytes_ -= static_cast<std::size_t>(found->second.image.sizeInBytes());
        uses_.erase(found->second.use);
        entries_.erase(found);
    }
    if (bytes > budgetBytes_)
        return;
    for (auto use = uses_.end(); bytes_ + bytes > budgetBytes_ && use != uses_.begin();) {
        --use;
        if (pinned_ && pinned_(*use))
            continue;
        auto oldest = entries_.find(*use);
        bytes_ -= static_cast<std::size_t>(oldest->second.image.sizeInBytes());
        entries_.erase(oldest);
        use = uses_.erase(use);
    }
    uses_.push_front(key);
    entries_.emplace(key, Entry{std::move(image), uses_.begin()});
    bytes_ += bytes;
}

TileDiskCache::TileDiskCache(Options options)
    : options_(std::move(options)), folder_(options_.root / options_.sourceFolder) {}

fs::path TileDiskCache::pathOf(const TileKey& key) const {
    return folder_ / number::integerText(key.z) / number::integerText(key.x) /
           (number::integerText(key.y) + "@2x.png");
}

std::optional<TileDiskCache::Hit> TileDiskCache::read(const TileKey& key) const {
    const fs::path path = pathOf(key);
    std::error_code error;
    const auto modified = fs::last_write_time(path, error);
    if (error)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Hit hit;
    hit.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    hit.stale =
        options_.clock->epochMillis() - modifiedEpochMillis(modified) > options_.maxAge.count();
    return hit;
}

bool TileDiskCache::has(const TileKey& key) const {
    std::error_code error;
    return fs::is_regular_file(pathOf(key), error);
}

void TileDiskCache::write(const TileKey& key, const std::string& body) {
    const fs::path path = pathOf(key);
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
        logger().fine("Cannot make the tile folder " + path.parent_path().string() + ": " +
                      error.message());
        return;
    }
    fs::path temporary = path;
    temporary += "." + number::integerText(static_cast<int64_t>(++temporaryCounter_)) +
                 std::string(temporarySuffix);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        out.close();
        if (!out) {
            logger().fine("Cannot write the tile file " + temporary.string());
            fs::remove(temporary, error);
            return;
        }
    }
    fs::rename(temporary, path, error);
    if (error) {
        logger().fine("Cannot rename the tile file " + temporary.string() + ": " + error.message());
        fs::remove(temporary, error);
        return;
    }
    if (++writes_ % pruneEveryWrites == 0)
        prune();
}

void TileDiskCache::remove(const TileKey& key) {
    std::error_code error;
    fs::remove(pathOf(key), error);
}

void TileDiskCache::prune() {
    std::lock_guard lock(pruneMutex_);
    struct File {
        fs::path path;
        int64_t modified;
        uint64_t size;
    };
    std::vector<File> files;
    uint64_t total = 0;
    std::error_code error;
    const int64_t now = options_.clock->epochMillis();
    for (auto it = fs::recursive_directory_iterator(
             options_.root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError))
            continue;
        const auto modified = it->last_write_time(entryError);
        const auto size = it->file_size(entryError);
        if (entryError)
            continue;
        const int64_t modifiedMillis = modifiedEpochMillis(modified);
        const std::string name = it->path().filename().string();
        // A temporary file an hour old belongs to a write that never ended.
        if (name.ends_with(temporarySuffix)) {
            if (now - modifiedMillis > 3'600'000)
                fs::remove(it->path(), entryError);
            continue;
        }
        if (!name.ends_with(".png"))
            continue;
        files.push_back({it->path(), modifiedMillis, size});
        total += size;
    }
    if (error) {
        if (error != std::errc::no_such_file_or_directory)
            logger().fine("Cannot read the tile cache " + options_.root.string() + ": " +
                          error.message());
        return;
    }
    if (total <= options_.budgetBytes)
        return;
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.modified < b.modified; });
    std::size_t removed = 0;
    for (const File& file : files) {
        if (total <= options_.budgetBytes)
            break;
        std::error_code removeError;
        if (fs::remove(file.path, removeError)) {
            total -= file.size;
            ++removed;
        }
    }
    logger().fine("Pruned " + number::integerText(static_cast<int64_t>(removed)) +
                  " tiles from the cache");
}

}  // namespace tavri::map
