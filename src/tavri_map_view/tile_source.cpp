/*
 * Checks a tile service's base address, builds tile addresses from it, and reads the map's
 * settings. MapTileSettings::read passes the configured address and key to TileSource::make, which
 * gives a source or a reason for refusing; a refusal is only logged, so the rest of the settings
 * are still read. A source is not changed by its own methods once made, and its stored base
 * address ends in a slash. Both url() and cacheFolderName() rely on that one normalised form.
 */
#include "tavri_map_view/tile_source.h"

#include <algorithm>

#include <QByteArray>
#include <QCryptographicHash>

#include "tavri_common/ascii_case.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_common/url_encoding.h"
#include "tavri_common/user_folders.h"
#include "tavri_common/version.h"
#include "tavri_map_view/tile_cache.h"

namespace tavri::map {

namespace {

Logger& logger() {
    return Logger::get("MapTileSettings");
}

// The search resumes behind the inserted value, so a value that contains the placeholder is not
// expanded again and the loop ends.
void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

// The host of "scheme://[user@]host[:port]/...", brackets of an IPv6 literal kept.
std::string_view hostOf(std::string_view url, std::size_t schemeEnd) {
    std::string_view authority = url.substr(schemeEnd);
    authority = authority.substr(0, authority.find('/'));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('['))
        return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

bool isLoopbackIpv4(std::string_view host) {
    int octets = 0;
    std::size_t begin = 0;
    // The bound is inclusive so that a trailing dot yields one more, empty octet, which is
    // refused; an empty host fails the same way.
    while (begin <= host.size()) {
        const std::size_t end = std::min(host.find('.', begin), host.size());
        const std::string_view octet = host.substr(begin, end - begin);
        // At most three digits reach the parser, so signs, spaces and overlong numbers are ruled
        // out before the range check.
        const bool digits =
            !octet.empty() && octet.size() <= 3 &&
            std::all_of(octet.begin(), octet.end(), [](char c) { return c >= '0' && c <= '9'; });
        const auto value = digits ? number::parseInteger(octet) : std::nullopt;
        if (!value || *value > 255 || (octets == 0 && *value != 127))
            return false;
        ++octets;
        begin = end + 1;
    }
    return octets == 4;
}

// Where nothing leaves the machine: browsers count these as secure, as we do here.
bool isLoopbackHost(std::string_view host) {
    const std::string name = asciiLowercase(host);
    return name == "localhost" || name.ends_with(".localhost") || name == "[::1]" ||
           isLoopbackIpv4(name);
}

}  // namespace

std::optional<TileSource> TileSource::make(const std::string& baseUrl, const std::string& key,
                                           std::string* whyRefused) {
    auto refuse = [&](std::string why) -> std::optional<TileSource> {
        if (whyRefused)
            *whyRefused = std::move(why);
        return std::nullopt;
    };
    std::size_t schemeEnd = 0;
    const bool secure = startsWithIgnoringCase(baseUrl, "https://");
    if (secure) {
        schemeEnd = 8;
    } else if (startsWithIgnoringCase(baseUrl, "http://")) {
        schemeEnd = 7;
    } else {
        return refuse("it is not an http or https address");
    }
    if (baseUrl.find_first_of("?#") != std::string::npos)
        return refuse("it holds a query or a fragment");
    // An address without a slash after the host gives npos here, which is fine: the slash is added
    // below. Only a slash directly behind the scheme, or nothing at all, means that the host is
    // missing.
    const std::size_t hostEnd = baseUrl.find('/', schemeEnd);
    if (hostEnd == schemeEnd || schemeEnd == baseUrl.size())
        return refuse("it names no host");
    if (baseUrl.find_first_of(" \t\r\n") != std::string::npos)
        return refuse("it holds white space");
    // The key is in every tile's address: anyone on the way could read it.
    if (!secure && !key.empty() && !isLoopbackHost(hostOf(baseUrl, schemeEnd)))
        return refuse(
            "the access key would travel in the clear (use https, or http only to this "
            "machine)");
    std::string base = baseUrl;
    // url() appends the path template directly, so a base ending in "v1" would otherwise run into
    // it as "v1rastertiles".
    if (base.back() != '/')
        base += '/';
    return TileSource(std::move(base), key);
}

char TileSource::subdomain(const TileKey& key) {
    // The remainder of a negative sum is negative in C++, so 4 is added before the second modulo:
    // a sum of -1 gives index 3, "d", and 5 + 9 gives index 2, "c".
    return "abcd"[((key.x + key.y) % 4 + 4) % 4];
}

std::string TileSource::url(const TileKey& key) const {
    // Placeholders are replaced in the base address as well as in the path; "{s}" can only come
    // from the base, as the template has none. The key is added after the replacements, so they
    // never touch it.
    std::string url = baseUrl_ + pathTemplate;
    replaceAll(url, "{s}", std::string(1, subdomain(key)));
    replaceAll(url, "{z}", number::integerText(key.z));
    replaceAll(url, "{x}", number::integerText(key.x));
    replaceAll(url, "{y}", number::integerText(key.y));
    replaceAll(url, "{r}", densitySuffix);
    return url + "?key=" + urlEncoded(key_, UrlPart::queryValue);
}

std::string TileSource::cacheFolderName() const {
    // A new key keeps the tiles already cached, while a changed base address gets a folder of its
    // own. The trailing slash added in make() lets both spellings of an address share one folder.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(baseUrl_), QCryptographicHash::Sha256);
    return digest.toHex().left(TileDiskCache::sourceFolderNameLength).toStdString();
}

MapTileSettings MapTileSettings::read(const SettingsSource& settings) {
    MapTileSettings result;
    const std::string base = settings.value("TAVRI_TILE_BASE_URL");
    if (base.empty()) {
        logger().info("No tile base address (TAVRI_TILE_BASE_URL): the map shows its grid only");
    } else {
        std::string why;
        result.source = TileSource::make(base, settings.value("TAVRI_TILE_KEY"), &why);
        if (!result.source) {
            logger().warning("Tile base address refused, " + why + ": the map shows its grid only");
        }
    }
    result.attribution = settings.value("TAVRI_TILE_ATTRIBUTION");
    result.appId = settings.value("TAVRI_APP_ID");
    // A configured folder is taken as it stands; only the user's general cache folder gets the
    // "tavri/tiles" part. If neither exists, cacheDir stays empty.
    const std::string cacheDir = settings.value("TAVRI_TILE_CACHE_DIR");
    if (!cacheDir.empty()) {
        result.cacheDir = cacheDir;
    } else if (const auto userCache = userCacheFolder()) {
        result.cacheDir = *userCache / "tavri" / "tiles";
    } else {
        logger().info(
            "No cache folder of the user's ($XDG_CACHE_HOME, $HOME): tiles are kept in "
            "memory only");
    }
    return result;
}

MapTileSettings MapTileSettings::read() {
    return read(*processSettings());
}

std::string MapTileSettings::userAgent() const {
    return "tavri_map_view/" + std::string(kProjectVersion) + " (" + appId + ")";
}

}  // namespace tavri::map
