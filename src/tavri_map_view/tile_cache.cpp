/*
 * Holds map tiles at two levels: images in memory within a byte budget, where the least recently
 * used go first, and files on disk in folders by source, zoom and column. A disk read reports an
 * old tile as stale and still returns it. After a set number of writes the disk cache walks its
 * source folders and deletes the oldest tiles until the total fits the budget. That walk accepts
 * only names of the form the cache writes, so other files in the folders are left alone.
 */
#include "tavri_map_view/tile_cache.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "tavri_common/file_writer.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace tavri::map {

namespace fs = std::filesystem;

namespace {

Logger& logger() {
    return Logger::get("TileCache");
}

// The file clock's epoch is not fixed by the standard, so the time goes through the system clock
// before it can be compared with epochMillis().
int64_t modifiedEpochMillis(const fs::file_time_type& time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

constexpr std::string_view tileSuffix = "@2x.png";
// 2^18 - 1, the last tile a side at the deepest zoom.
constexpr int64_t tileIndexMost = 262143;

// A number as the cache writes it in a name: decimal, no sign, no leading zero.
std::optional<int64_t> canonicalNumber(std::string_view text) {
    // Each number has one accepted spelling: "7" passes and "07" does not, as pathOf would not
    // write it. Seven digits leave room for the largest tile index, which has six, and cannot
    // overflow.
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

enum class TileFileKind { tile, temporary, foreign };

// "<y>@2x.png" is a tile; the file writer's temporary file of one is a write under way.
TileFileKind tileFileKind(std::string_view name) {
    const auto suffixAt = name.find(tileSuffix);
    if (suffixAt == std::string_view::npos || !canonicalNumber(name.substr(0, suffixAt)))
        return TileFileKind::foreign;
    const std::string_view tileName = name.substr(0, suffixAt + tileSuffix.size());
    if (name == tileName)
        return TileFileKind::tile;
    if (isTemporaryFileOf(name, tileName))
        return TileFileKind::temporary;
    return TileFileKind::foreign;
}

// A folder's entries; none when it cannot be read. Links are listed, not followed.
std::vector<fs::directory_entry> entriesOf(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    // The entries are gathered before anyone acts on them, so deleting files later does not
    // disturb the walk. An error midway ends it with what was read so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    // A folder that does not exist yet is ordinary and is not logged.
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

}  // namespace

// A hit moves the key to the front of uses_, the most recently used end. Splicing keeps list
// iterators valid, so the one stored in the entry still points at its key.
const QImage* TileMemoryCache::find(const TileKey& key) {
    auto found = entries_.find(key);
    if (found == entries_.end())
        return nullptr;
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return &found->second.image;
}

// Leaves the order of use alone, so looking at a tile this way does not keep it in memory longer.
const QImage* TileMemoryCache::peek(const TileKey& key) const {
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second.image;
}

void TileMemoryCache::insert(const TileKey& key, QImage image) {
    const auto bytes = static_cast<std::size_t>(image.sizeInBytes());
    // An earlier image under the same key goes first, so that its bytes are not counted twice.
    if (auto found = entries_.find(key); found != entries_.end()) {
        bytes_ -= static_cast<std::size_t>(found->second.image.sizeInBytes());
        uses_.erase(found->second.use);
        entries_.erase(found);
    }
    // An image larger than the whole budget is not kept, as emptying the cache would still not
    // make room for it.
    if (bytes > budgetBytes_)
        return;
    // Goes from the least recently used end towards the front, stepping over pinned tiles. With a
    // budget of 100, 90 held and 30 coming in, tiles go until at most 70 remain. If pinned tiles
    // leave too little room, the loop ends at the front and the new image is added all the same,
    // so the total can pass the budget.
    for (auto use = uses_.end(); bytes_ + bytes > budgetBytes_ && use != uses_.begin();) {
        --use;
        if (pinned_ && pinned_(*use))
            continue;
        auto oldest = entries_.find(*use);
        bytes_ -= static_cast<std::size_t>(oldest->second.image.sizeInBytes());
        entries_.erase(oldest);
        // erase returns the place after the removed key, from which the next step back reaches the
        // following candidate.
        use = uses_.erase(use);
    }
    // The key enters the list first, because the entry stores an iterator to it.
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

// Besides the current source's folder, a name of the set length in lower-case hex digits counts,
// so tiles of other sources share the budget and are pruned too.
bool TileDiskCache::isSourceFolder(const std::string& name) const {
    if (name == options_.sourceFolder)
        return true;
    return name.size() == sourceFolderNameLength &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<TileDiskCache::Hit> TileDiskCache::read(const TileKey& key) const {
    // An empty root means no disk cache: reads miss, and writes do nothing.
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
    // Age runs from the file's modification time, so writing a tile again makes it fresh. A tile
    // exactly maxAge old is not yet stale.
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
        // The status is taken without following links, so if the folder is a link, the permissions
        // of its target stay as they are. A failure here does not stop the write.
        std::error_code ignored;
        if (fs::is_directory(fs::symlink_status(folder_, ignored)))
            fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ignored);
    });
    try {
        privateFolder(folder);
        return true;
    } catch (const fs::filesystem_error& error) {
        logger().fine("Cannot make the tile folder " + folder.string() + ": " +
                      error.code().message());
        return false;
    }
}

void TileDiskCache::write(const TileKey& key, const std::string& body) {
    if (options_.root.empty())
        return;
    const fs::path path = pathOf(key);
    if (!makeTileFolder(path.parent_path()))
        return;
    try {
        // Not synced: a tile lost in a crash is fetched again.
        writeFileAtomically(path, body, fs::perms::owner_read | fs::perms::owner_write,
                            FileSync::none);
    } catch (const fs::filesystem_error& error) {
        logger().fine("Cannot write the tile file " + path.string() + ": " +
                      error.code().message());
        return;
    }
    // Failed writes have returned by now and do not count. The prune runs inside this call, on the
    // writing thread.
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
                // Checked at each file, so a walk over many tiles ends soon after the flag is set.
                // The list is then incomplete, and prune tests the flag again before it removes a
                // tile.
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
                    // Temporary files are not listed, so they do not count towards the total.
                    continue;
                }
                tiles.push_back({entry.path(), modifiedMillis, size});
            }
        }
    }
}

void TileDiskCache::prune() {
    // One prune at a time: two together would count the same files and each delete for the whole
    // excess.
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
    // Oldest means written longest ago, not read longest ago, as read() leaves the file's time
    // alone.
    std::sort(tiles.begin(), tiles.end(),
              [](const PrunedFile& a, const PrunedFile& b) { return a.modified < b.modified; });
    std::size_t removed = 0;
    for (const PrunedFile& tile : tiles) {
        if (total <= options_.budgetBytes || abandoned_)
            break;
        std::error_code removeError;
        // A file that could not be removed, or was already gone, stays in the total, so the loop
        // goes on to newer tiles. With a budget of 100, a total of 130 and tiles of 20, two are
        // removed, leaving 90.
        if (fs::remove(tile.path, removeError)) {
            total -= tile.size;
            ++removed;
        }
    }
    logger().fine("Pruned " + number::integerText(static_cast<int64_t>(removed)) +
                  " tiles from the cache");
}

}  // namespace tavri::map
