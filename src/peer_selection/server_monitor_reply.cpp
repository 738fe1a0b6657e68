/*
 * Parses a monitor's reply strictly and throws on a bad one, which fetchServerMonitor turns into a
 * refusal.
 */
#include "peer_selection/server_monitor.h"

#include "tavri_common/json.h"

namespace tavri {

ServerMonitor ServerMonitor::fromReplyBody(std::string_view body) {
    const Json reply = parseJson(body, "ServerMonitor");
    if (!reply.is_object())
        throw JsonConversionError("ServerMonitor", "",
                                  "expected an object, got " + jsonKindName(reply));
    const JsonReader reader(reply, "ServerMonitor");
    const bool allowed = reader.requireBool("measureAllowed");
    // The token is required even when allowed is false.
    return ServerMonitor{allowed, reader.requireString("measurementToken")};
}

}  // namespace tavri
