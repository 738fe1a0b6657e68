/*
 * Derives a packet train's settings from the kind of test, and turns the optional host name and
 * the address family into the plain values that the control connection takes.
 */
#include "twamp_client/twamp_context.h"

#include <sys/socket.h>

#include "tavri_common/statistics.h"

namespace tavri {

TwampContext::TwampContext(PeerService service_, bool isUnderLoad_,
                           std::optional<std::chrono::milliseconds> measurementDuration,
                           int64_t controlPort_, IpFamily family_)
    : family(family_),
      packetCount(measurementDuration ? calculateNumPacketsToSend(30) : 200),
      lossThresholdUs(isUnderLoad_ ? 1'500'000 : 2'000'000),
      controlPort(controlPort_),
      service(std::move(service_)),
      isUnderLoad(isUnderLoad_) {}

const std::string& TwampContext::hostName() const {
    // Being static, the empty string outlives the call, so a reference to it stays valid when the
    // service has no host name.
    static const std::string none;
    return service.hostname ? *service.hostname : none;
}

int TwampContext::addressFamily() const {
    return family == IpFamily::ipv6 ? AF_INET6 : AF_INET;
}

}  // namespace tavri
