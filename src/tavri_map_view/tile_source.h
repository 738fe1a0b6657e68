// Where the map's tiles come from: an XYZ tile service's base address with
// its sub-domain placeholder and access key, and the map settings that name it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tavri_common/settings.h"
#include "tavri_map_view/web_mercator.h"

namespace tavri::map {

class TileSource {
  public:
    // The path every tile service of ours serves under its base address.
    static constexpr const char* pathTemplate = "rastertiles/voyager/{z}/{x}/{y}{r}.png";
    // High-density tiles only: 512 pixels drawn into 256-logical-pixel cells.
    static constexpr const char* densitySuffix = "@2x";

    // Nullopt, with the reason, for a base address that is not http(s) or
    // holds a query or a fragment (a query would swallow the key parameter).
    static std::optional<TileSource> make(const std::string& baseUrl, const std::string& key,
                                          std::string* whyRefused = nullptr);

    // The full address of one tile, the key percent-encoded: never log it,
    // pass it through redactedUrl.
    std::string url(const TileKey& key) const;
    // "a" to "d" by (x + y) mod 4, so one tile always comes from one host.
    static char subdomain(const TileKey& key);

    const std::string& baseUrl() const { return baseUrl_; }
    // The cache folder's name: a hash of the base address alone, never of the key.
    std::string cacheFolderName() const;

  private:
    TileSource(std::string baseUrl, std::string key)
        : baseUrl_(std::move(baseUrl)), key_(std::move(key)) {}

    std::string baseUrl_;
    std::string key_;
};

// The map's settings, read once through the settings source.
struct MapTileSettings {
    // Empty when no base address is set or it was refused (logged once here).
    std::optional<TileSource> source;
    std::string attribution;
    std::string appId;
    std::filesystem::path cacheDir;

    static MapTileSettings read(const SettingsSource& settings);
    // Through the process's settings source.
    static MapTileSettings read();

    // "tavri_map_view/<version> (<app id>)".
    std::string userAgent() const;
};

}  // namespace tavri::map
