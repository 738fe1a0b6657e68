// peer_selection/server_monitor: asks a measurement server's monitor whether a
// measurement may start now, and with which measurement token.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "tavri_common/http_client.h"
#include "tavri_common/peer_records.h"

namespace tavri {

struct ServerMonitor {
    bool measureAllowed = false;
    std::string measurementToken;

    static ServerMonitor notAllowed() { return {}; }
    // The monitor's reply: an object with "measureAllowed" (boolean) and
    // "measurementToken" (text), both required; anything else is a JsonConversionError.
    static ServerMonitor fromReplyBody(std::string_view body);
    bool operator==(const ServerMonitor&) const = default;
};

class ServerMonitorService {
  public:
    explicit ServerMonitorService(std::shared_ptr<HttpTransport> transport = nullptr);

    // GET <protocol>://<host>[:<first port>]/<base path>measure-allowed with the agent's
    // bearer token. Never fails: every failure is the not-allowed reply.
    QCoro::Task<ServerMonitor> fetchServerMonitor(std::string agentToken,
                                                  PeerService service) const;

    // The monitor URL of a serverMonitor service.
    static std::string monitorUrl(const PeerService& service);

  private:
    std::shared_ptr<HttpTransport> transport_;
};

}  // namespace tavri
