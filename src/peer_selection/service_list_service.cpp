/*
 * Fetches one family's service list over HTTPS and hands the reply's body to parseServiceList. A
 * request that fails with a standard exception leaves through failServiceList, so callers meet the
 * same exception type for a failed fetch as for a bad list.
 */
#include <exception>

#include "peer_selection/service_list.h"
#include "tavri_common/exceptions.h"
#include "tavri_common/number.h"
#include "tavri_common/settings.h"

namespace tavri {

ServiceListHosts ServiceListHosts::fromEnvironment() {
    return ServiceListHosts{setting(ipv4Variable), setting(ipv6Variable)};
}

ServiceListService::ServiceListService(std::optional<ServiceListHosts> hosts,
                                       std::shared_ptr<HttpTransport> transport)
    : hosts_(std::move(hosts)), transport_(std::move(transport)) {}

QCoro::Task<ServiceListResponse> ServiceListService::getServiceList(IpFamily family) const {
    // Without hosts given at construction, the settings are read again on each call.
    const ServiceListHosts hosts = hosts_ ? *hosts_ : ServiceListHosts::fromEnvironment();
    const HttpClient client = configureHttpClient(transport_);
    const std::string url = "https://" + hosts.of(family) + "/service-list-v2/services";
    HttpResponse response;
    try {
        response = co_await client.get(url);
    } catch (const HttpError& error) {
        // The message ends in the reply's status, such as "404", or in "null" when the error
        // carries no response.
        const std::string status =
            error.response() ? number::integerText(error.response()->status) : "null";
        failServiceList(
            "Failed to fetch service list v2: " + std::string(error.what()) + " " + status,
            StackTrace::current());
    } catch (const std::exception& error) {
        failServiceList("Failed to fetch service list v2: " + std::string(error.what()) + " null",
                        StackTrace::current());
    }
    co_return parseServiceList(response.body, family);
}

}  // namespace tavri
