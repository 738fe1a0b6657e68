// Arbitrary bytes as an update feed: the reader either refuses them with its own error or gives
// items from which the choice of an offer never fails, and whose offer, when there is one, is
// suitable and newer than the installed version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavri_updater/appcast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tavri::Appcast appcast;
    try {
        appcast = tavri::readAppcast(text);
    } catch (const tavri::AppcastError&) {
        return 0;
    }
    const tavri::AppcastSystem system{"linux", tavri::AppVersion::parse("12")};
    const tavri::AppVersion installed = *tavri::AppVersion::parse("1.0.78");
    const auto offer = tavri::updateOffer(appcast, system, installed);
    if (offer && (!tavri::isSuitable(offer->item, system, installed) ||
                  !(*tavri::AppVersion::parse(offer->item.version) > installed)))
        std::abort();
    for (const auto& item : appcast.items) {
        if (const auto version = tavri::AppVersion::parse(item.version);
            version && tavri::AppVersion::parse(version->text()) != version)
            std::abort();
    }
    return 0;
}
