// tavri_updater/appcast: the update feed (an RSS document whose items each describe one
// release in the "sparkle" namespace) and the choice of the release to offer.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tavri_updater/app_version.h"

namespace tavri {

inline constexpr std::string_view kSparkleNamespace =
    "http://www.andymatuschak.org/xml-namespaces/sparkle";

struct AppcastItem {
    std::string title;
    std::string description;
    std::string pubDate;
    // The enclosure's attributes: the package's address, its version (the item's own
    // <sparkle:version> when the enclosure has none), system and signature.
    std::string url;
    std::string version;
    std::string os;
    std::string edSignature;
    // The enclosure's "length", the package's size in bytes; none when absent, 0 or not a
    // whole number.
    std::optional<int64_t> length;
    // A <sparkle:criticalUpdate> element, in the item or among its tags.
    bool criticalUpdate = false;
    std::string minimumSystemVersion;
    std::string maximumSystemVersion;
    // The oldest installed version that may update to this one.
    std::string minimumUpdateVersion;
    std::string releaseNotesLink;
    // The names of the elements inside <sparkle:tags>.
    std::vector<std::string> tags;

    bool operator==(const AppcastItem&) const = default;
};

struct Appcast {
    std::vector<AppcastItem> items;
};

// A feed that is no well-formed RSS document, with the reader's reason and line.
class AppcastError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The items in document order. Entity expansion is bounded, so a small feed cannot grow
// into a huge one in memory. Throws AppcastError.
Appcast readAppcast(std::string_view xml);

// The running system, as the items' bounds compare against it.
struct AppcastSystem {
    // "linux", "windows", "macos", "ios" or "android", as "sparkle:os" names them.
    std::string os;
    // None when the system's version is not known: the system bounds are not checked then.
    std::optional<AppVersion> version;
};

// Whether the item may be installed over `installed` on `system`: its version parses; it has
// no system or names this one; the system's version lies within its bounds; `installed` is
// not older than its minimum update version. A bound that does not parse makes it unsuitable.
bool isSuitable(const AppcastItem& item, const AppcastSystem& system, const AppVersion& installed);

// The newest suitable item (the first of equal versions), among the critical ones only when
// asked.
std::optional<AppcastItem> newestSuitableItem(const Appcast& appcast, const AppcastSystem& system,
                                              const AppVersion& installed,
                                              bool criticalOnly = false);

struct UpdateOffer {
    AppcastItem item;
    // The newest critical item is newer than the installed version.
    bool critical = false;
};

// The newest suitable item when it is newer than `installed`.
std::optional<UpdateOffer> updateOffer(const Appcast& appcast, const AppcastSystem& system,
                                       const AppVersion& installed);

}  // namespace tavri
