// Arbitrary bytes as the service list's reply body and as a server monitor's reply: the
// list either reads (every service well formed, every group's texts intact) or fails with
// PeerListException; the monitor reply either reads or fails with JsonConversionError.
// Nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "peer_selection/server_monitor.h"
#include "peer_selection/service_list.h"
#include "tavri_common/exceptions.h"
#include "tavri_common/logging.h"

namespace {

void checkServices(const tavri::PeerServices& services) {
    for (const auto& [kind, service] : services) {
        if (kind != service.serviceName)
            std::abort();
        if (service.hostname && !tavri::isWellFormedHostName(*service.hostname))
            std::abort();
        if (!tavri::isWellFormedBasePath(service.basePath))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        tavri::Logger::setConsoleEnabled(false);
        return true;
    }();
    (void)quiet;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    for (tavri::IpFamily family : {tavri::IpFamily::ipv4, tavri::IpFamily::ipv6}) {
        try {
            const auto list = tavri::parseServiceList(body, family);
            checkServices(list.globalServices);
            checkServices(list.peerServices);
        } catch (const tavri::PeerListException&) {
        }
    }
    try {
        tavri::ServerMonitor::fromReplyBody(body);
    } catch (const tavri::JsonConversionError&) {
    }
    return 0;
}
