/*
 * Runs the probes in stages and later reads the likely cause of a failure from what they recorded.
 * A failed page leads to a TCP connection; if that succeeds the names are tested, and if it fails
 * the gateway is pinged. Stages that are skipped leave their fields unset, and the evaluation, a
 * separate static step that needs only the finished result, relies on the difference between unset
 * and false.
 */
#include "tavri_network_diagnostic/network_diagnostic.h"

#include <stdexcept>

namespace tavri::diagnostic {
namespace {

// Unset counts as false here; a caller that must tell a skipped probe from a failed one has to
// test the optional itself.
bool isTrue(const std::optional<bool>& flag) {
    return flag.value_or(false);
}

}  // namespace

// The probes are built from the settings_ member because the parameter has already been moved
// from. This needs settings_ to stay declared before them, as members are initialised in
// declaration order.
NetworkDiagnosticController::NetworkDiagnosticController(DiagnosticSettings settings,
                                                         DiagnosticProbeOptions options,
                                                         const Clock& clock)
    : settings_(std::move(settings)),
      http_(settings_.pageUrl, options.httpConnectTimeout, options.httpReceiveTimeout, nullptr,
            clock),
      tcp_(settings_.tcpHosts, options.tcpPort, options.tcpConnectTimeout, clock),
      dns_(settings_.hostName, settings_.resolverAddress, std::move(options.resolver),
           options.resolverPort, options.dnsAnswerTimeout, options.systemLookupTimeout, clock),
      icmp_(options.pingTimeout),
      clock_(&clock) {}

// The members are used after each suspension, so the controller must outlive the returned task.
QCoro::Task<std::shared_ptr<NetworkDiagnosticResult>>
NetworkDiagnosticController::performNetworkDiagnostic(
    std::optional<std::string> gatewayAddress) const {
    auto result = std::make_shared<NetworkDiagnosticResult>();
    NetworkDiagnosticValue value;
    result->startMs = clock_->epochMillis();

    const HttpProbeOutcome page = co_await http_.performHttpGet();
    value.internetHttpReachable = page.wasSuccessful;
    value.internetHttpResponseTime = page.responseTime;
    result->parameters["internetHttpUrl"] = settings_.pageUrl;

    // Without test hosts a TCP probe could only fail, and its failure would pass for a
    // broken path (the gateway or beyond); the stages stop here and leave the cause open.
    if (!page.wasSuccessful && !settings_.tcpHosts.empty()) {
        const TcpProbeOutcome tcp = co_await tcp_.connectToStaticIp();
        value.tcpConnectionSucceeded = tcp.wasSuccessful;
        value.tcpConnectionTime = tcp.connectionTime;
        result->parameters["tcpConnectionIp"] = tcp.serviceUsed;

        // A working TCP path leaves name resolution as the next suspect; a broken one makes the
        // gateway the next thing to test.
        if (tcp.wasSuccessful) {
            const SystemDnsProbeOutcome system = co_await dns_.performSystemDnsTest();
            value.hostDnsResolved = system.hasResolved;
            value.hostDnsResolutionTime = system.queryTime;
            result->parameters["dnsQueryHostname"] = settings_.hostName;
            if (!system.hasResolved) {
                // Recorded for the report only: parseDiagnosticResult does not read this field.
                value.altDnsResolved = co_await dns_.performAlternativeDnsTest();
                result->parameters["altDnsServerAddress"] = settings_.resolverAddress;
            }
        } else if (gatewayAddress && !gatewayAddress->empty()) {
            const PingProbeOutcome ping = co_await icmp_.performPingAgainstHost(*gatewayAddress);
            value.gatewayPingSucceeded = ping.receivedResponse;
            value.gatewayPingLatency = ping.averageResponseTime;
            result->parameters["gatewayAddress"] = *gatewayAddress;
        }
    }

    result->endMs = clock_->epochMillis();
    result->values.push_back(std::move(value));
    co_return result;
}

NetworkDiagnosticIssue NetworkDiagnosticController::parseDiagnosticResult(
    const NetworkDiagnosticResult& result) {
    if (result.values.empty() || !result.values.front())
        throw std::runtime_error("Result doesn't have valid values.");
    const NetworkDiagnosticValue& value = *result.values.front();
    if (isTrue(value.internetHttpReachable))
        return NetworkDiagnosticIssue::none;
    // Must come before the next test, where isTrue would turn a TCP probe that never ran into a
    // failed one.
    if (!value.tcpConnectionSucceeded)
        return NetworkDiagnosticIssue::unknownFailure;
    // The gateway's answer decides between the two causes. Without a gateway address the ping is
    // skipped, its flag stays unset and the result is likelyGatewayFailure.
    if (!isTrue(value.tcpConnectionSucceeded)) {
        return isTrue(value.gatewayPingSucceeded) ? NetworkDiagnosticIssue::likelyExternalIpFailure
                                                  : NetworkDiagnosticIssue::likelyGatewayFailure;
    }
    // With TCP working, an unresolved name gives dnsFailure; if the name did resolve, no stage
    // explains the missing page.
    return isTrue(value.hostDnsResolved) ? NetworkDiagnosticIssue::unknownFailure
                                         : NetworkDiagnosticIssue::dnsFailure;
}

}  // namespace tavri::diagnostic
