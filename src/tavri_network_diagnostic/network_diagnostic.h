// tavri_network_diagnostic: the end-of-run network diagnostic. A few cheap probes, each run
// only when the one before failed (an HTTPS page, a TCP connection to a test host, the
// system's resolver, a bare DNS query to a public resolver, a ping of the gateway), tell
// whether the computer reaches the Internet and, if not, where the path most likely breaks.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "dns_client/resolver.h"
#include "tavri_common/clock.h"
#include "tavri_common/enums.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tavri_network_diagnostic/diagnostic_settings.h"
#include "tavri_network_diagnostic/dns_diagnostics.h"
#include "tavri_network_diagnostic/http_diagnostics.h"
#include "tavri_network_diagnostic/icmp_diagnostics.h"
#include "tavri_network_diagnostic/tcp_diagnostics.h"

namespace tavri::diagnostic {

// What the probes use besides the settings; the defaults are the program's, tests shorten
// the limits and point the probes at loopback ports.
struct DiagnosticProbeOptions {
    std::chrono::milliseconds httpConnectTimeout = HttpDiagnostics::defaultConnectTimeout;
    std::chrono::milliseconds httpReceiveTimeout = HttpDiagnostics::defaultReceiveTimeout;
    uint16_t tcpPort = TcpDiagnostics::defaultPort;
    std::chrono::milliseconds tcpConnectTimeout = TcpDiagnostics::defaultConnectTimeout;
    std::shared_ptr<dns::Resolver> resolver = dns::systemResolver();
    std::chrono::milliseconds systemLookupTimeout = DnsDiagnostics::defaultLookupTimeout;
    uint16_t resolverPort = DnsDiagnostics::defaultResolverPort;
    std::chrono::milliseconds dnsAnswerTimeout = DnsDiagnostics::defaultAnswerTimeout;
    std::chrono::milliseconds pingTimeout = IcmpDiagnostics::defaultProcessTimeout;
};

class NetworkDiagnosticController {
  public:
    explicit NetworkDiagnosticController(DiagnosticSettings settings,
                                         DiagnosticProbeOptions options = {},
                                         const Clock& clock = Clock::system());

    // Runs the stages on the UI loop, one after the other, and gives the result with its one
    // value, its start and end times and a parameter for each probe that ran. The probes turn
    // their own failures into outcomes. Without TCP test hosts nothing follows the HTTPS
    // probe.
    QCoro::Task<std::shared_ptr<NetworkDiagnosticResult>> performNetworkDiagnostic(
        std::optional<std::string> gatewayAddress) const;

    // The issue the result's first value points at (unknownFailure when the page was not
    // reached and no TCP probe ran); throws std::runtime_error("Result doesn't
    // have valid values.") when it has none.
    static NetworkDiagnosticIssue parseDiagnosticResult(const NetworkDiagnosticResult& result);

    const HttpDiagnostics& http() const { return http_; }
    const TcpDiagnostics& tcp() const { return tcp_; }
    const DnsDiagnostics& dns() const { return dns_; }
    const IcmpDiagnostics& icmp() const { return icmp_; }

  private:
    DiagnosticSettings settings_;
    HttpDiagnostics http_;
    TcpDiagnostics tcp_;
    DnsDiagnostics dns_;
    IcmpDiagnostics icmp_;
    const Clock* clock_;
};

}  // namespace tavri::diagnostic
