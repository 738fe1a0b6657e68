#include "tavri_map_view/tile_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
constexpr std::string_view tileSuffix = "@2x.png";
// 2^18 - 1, the last tile a side at the deepest zoom.
constexpr int64_t tileIndexMost = 262143;

// A number as the cache writes it in a name: decimal, no sign, no leading zero.
std::optional<int64_t> canonicalNumber(std::string_view text) {
    if (text.empty() || text.size() > 7 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

enum class TileFileKind { tile, temporary, foreign };

// "<y>@2x.png" is a tile, "<y>@2x.png.<n>.part" one being written.
TileFileKind tileFileKind(std::string_view name) {
    const auto suffixAt = name.find(tileSuffix);
    if (suffixAt == std::string_view::npos || !canonicalNumber(name.substr(0, suffixAt)))
        return TileFileKind::foreign;
    const std::string_view rest = name.substr(suffixAt + tileSuffix.size());
    if (rest.empty())
        return TileFileKind::tile;
    if (rest.size() > 1 + temporarySuffix.size() && rest.front() == '.' &&
        rest.ends_with(temporarySuffix) &&
        allDigits(rest.substr(1, rest.size() - 1 - temporarySuffix.size())))
        return TileFileKind::temporary;
    return TileFileKind::foreign;
}

// A folder's entries; none when it cannot be read. Links are listed, not followed.
std::vector<fs::directory_entry> entriesOf(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error && error != std::errc::no_such_file_or_directory)
        logger().fine("Cannot read the tile folder " + folder.string() + ": " + error.message());
    return entries;
}

// The subfolders (not links to folders) named by a number up to `most`.
std::vector<fs::path> numberedFolders(const fs::path& folder, int64_t most) {
    std::vector<fs::path> folders;
    for (const fs::directory_entry& entry : entriesOf(folder)) {
        std::error_code error;
        if (!fs::is_directory(entry.symlink_status(error)))
            continue;
        const auto number = canonicalNumber(entry.path().filename().string());
        if (number && *number <= most)
            folders.push_back(entry.path());
    }
    return folders;
}

// Makes the missing folders of the path, readable by the owner alone; folders that are
// there already are left as they are (the root may be a folder of the user's).
bool makeOwnerOnlyFolders(const fs::path& folder, std::error_code& error) {
    std::vector<fs::path> missing;
    for (fs::path path = folder; !path.empty(); path = path.parent_path()) {
        if (fs::exists(path, error) || error)
            break;
        missing.push_back(path);
        if (path == path.parent_path())
            break;
    }
    if (error)
        return false;
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
        if (::mkdir(path->c_str(), 0700) != 0 && errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
    }
    return true;
}

// A new file (never one already there), readable by the owner alone.
bool writeOwnerOnlyFile(const fs::path& path, const std::string& body) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    while (written < body.size()) {
        const ssize_t n = ::write(fd, body.data() + written, body.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && written == body.size();
}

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
           (number::integerText(key.y) + std::string(tileSuffix));
}

bool TileDiskCache::isSourceFolder(const std::string& name) const {
    if (name == options_.sourceFolder)
        return true;
    return name.size() == sourceFolderNameLength &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<TileDiskCache::Hit> TileDiskCache::read(const TileKey& key) const {
    if (options_.root.empty())
        return std::nullopt;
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
    return !options_.root.empty() && fs::is_regular_file(pathOf(key), error);
}

bool TileDiskCache::makeTileFolder(const fs::path& folder) {
    // Tiles written by an older build sit in a folder others could read.
    std::call_once(folderTightened_, [this] {
        std::error_code ignored;
        if (fs::is_directory(fs::symlink_status(folder_, ignored)))
            fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ignored);
    });
    std::error_code error;
    if (!makeOwnerOnlyFolders(folder, error)) {
        logger().fine("Cannot make the tile folder " + folder.string() + ": " + error.message());
        return false;
    }
    return true;
}

void TileDiskCache::write(const TileKey& key, const std::string& body) {
    if (options_.root.empty())
        return;
    const fs::path path = pathOf(key);
    if (!makeTileFolder(path.parent_path()))
        return;
    fs::path temporary = path;
    temporary += "." + number::integerText(static_cast<int64_t>(++temporaryCounter_)) +
                 std::string(temporarySuffix);
    std::error_code error;
    if (!writeOwnerOnlyFile(temporary, body)) {
        logger().fine("Cannot write the tile file " + temporary.string());
        fs::remove(temporary, error);
        return;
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

struct TileDiskCache::PrunedFile {
    fs::path path;
    int64_t modified;
    uint64_t size;
};

void TileDiskCache::collectTiles(const fs::path& source, std::vector<PrunedFile>& tiles) {
    const int64_t now = options_.clock->epochMillis();
    for (const fs::path& zoomFolder : numberedFolders(source, maxZoom)) {
        for (const fs::path& column : numberedFolders(zoomFolder, tileIndexMost)) {
            for (const fs::directory_entry& entry : entriesOf(column)) {
                if (abandoned_)
                    return;
                std::error_code error;
                if (!fs::is_regular_file(entry.symlink_status(error)))
                    continue;
                const std::string name = entry.path().filename().string();
                const TileFileKind kind = tileFileKind(name);
                if (kind == TileFileKind::foreign)
                    continue;
                const auto modified = entry.last_write_time(error);
                const auto size = entry.file_size(error);
                if (error)
                    continue;
                const int64_t modifiedMillis = modifiedEpochMillis(modified);
                if (kind == TileFileKind::temporary) {
                    // An hour old, it belongs to a write that never ended.
                    if (now - modifiedMillis > 3'600'000)
                        fs::remove(entry.path(), error);
                    continue;
                }
                tiles.push_back({entry.path(), modifiedMillis, size});
            }
        }
    }
}

void TileDiskCache::prune() {
    std::lock_guard lock(pruneMutex_);
    std::error_code error;
    if (options_.root.empty() || !fs::is_directory(options_.root, error))
        return;
    std::vector<PrunedFile> tiles;
    for (const fs::directory_entry& entry : entriesOf(options_.root)) {
        if (abandoned_)
            return;
        std::error_code entryError;
        if (fs::is_directory(entry.symlink_status(entryError)) &&
            isSourceFolder(entry.path().filename().string()))
            collectTiles(entry.path(), tiles);
    }
    uint64_t total = 0;
    for (const PrunedFile& tile : tiles)
        total += tile.size;
    if (total <= options_.budgetBytes)
        return;
    std::sort(tiles.begin(), tiles.end(),
              [](const PrunedFile& a, const PrunedFile& b) { return a.modified < b.modified; });
    std::size_t removed = 0;
    for (const PrunedFile& tile : tiles) {
        if (total <= options_.budgetBytes || abandoned_)
            break;
        std::error_code removeError;
        if (fs::remove(tile.path, removeError)) {
            total -= tile.size;
            ++removed;
        }
    }
    logger().fine("Pruned " + number::integerText(static_cast<int64_t>(removed)) +
                  " tiles from the cache");
}

}  // namespace tavri::map
