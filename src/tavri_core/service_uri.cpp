/*
 * Joins a service's protocol, host, first port and paths into one address, inserting the texts
 * without escaping them.
 */
#include "tavri_core/service_uri.h"

#include "tavri_common/number.h"

namespace tavri {

std::string serviceUri(const PeerService& service, std::string_view relativePath) {
    std::string host = service.hostname.value_or("");
    // A colon means an IPv6 address: ::1 becomes [::1], which keeps its colons apart from the
    // port's.
    if (host.find(':') != std::string::npos && !host.starts_with('['))
        host = "[" + host + "]";
    std::string uri = service.protocol + "://" + host;
    if (service.ports && !service.ports->empty())
        uri += ":" + number::integerText(service.ports->front());
    const std::string path = service.basePath + std::string(relativePath);
    return uri + (path.starts_with('/') ? "" : "/") + path;
}

}  // namespace tavri
