#include "tavri_map_view/tile_source.h"

#include <cctype>

#include <QByteArray>
#include <QCryptographicHash>
#include <QStandardPaths>
#include <QUrl>

#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_common/version.h"

namespace tavri::map {

namespace {

Logger& logger() {
    return Logger::get("MapTileSettings");
}

bool startsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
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
    if (startsWithNoCase(baseUrl, "https://")) {
        schemeEnd = 8;
    } else if (startsWithNoCase(baseUrl, "http://")) {
        schemeEnd = 7;
    } else {
        return refuse("it is not an http or https address");
    }
    if (baseUrl.find_first_of("?#") != std::string::npos)
        return refuse("it holds a query or a fragment");
    const std::size_t hostEnd = baseUrl.find('/', schemeEnd);
    if (hostEnd == schemeEnd || schemeEnd == baseUrl.size())
        return refuse("it names no host");
    if (baseUrl.find_first_of(" \t\r\n") != std::string::npos)
        return refuse("it holds white space");
    std::string base = baseUrl;
    if (base.back() != '/')
        base += '/';
    return TileSource(std::move(base), key);
}

char TileSource::subdomain(const TileKey& key) {
    return "abcd"[((key.x + key.y) % 4 + 4) % 4];
}

std::string TileSource::url(const TileKey& key) const {
    std::string url = baseUrl_ + pathTemplate;
    replaceAll(url, "{s}", std::string(1, subdomain(key)));
    replaceAll(url, "{z}", number::integerText(key.z));
    replaceAll(url, "{x}", number::integerText(key.x));
    replaceAll(url, "{y}", number::integerText(key.y));
    replaceAll(url, "{r}", densitySuffix);
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(key_));
    return url + "?key=" + encoded.toStdString();
}

std::string TileSource::cacheFolderName() const {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(baseUrl_), QCryptographicHash::Sha256);
    return digest.toHex().left(24).toStdString();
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
    const std::string cacheDir = settings.value("TAVRI_TILE_CACHE_DIR");
    if (!cacheDir.empty()) {
        result.cacheDir = cacheDir;
    } else {
        result.cacheDir = std::filesystem::path(
                              QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                                  .toStdString()) /
                          "tavri" / "tiles";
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
