/*
 * Carries out the steps of a run on one MeasurementContext, which the steps fill for one another.
 * Preparation records the connection type, the agent's identity and the admitted servers; the
 * latency tests then add results from which the bandwidth phase picks its IP family, so that phase
 * must come after them. Live samples go out on the two replay streams while the finished results
 * gather in the context. A cancellation sets a shared flag and stops the engines, and the phases
 * turn the failures that follow into a cancellation. Between runs the flag, the streams and the
 * connection subscription each have to be reset.
 */
#include "tavri_core/measurement_orchestrator_service.h"

#include <QTimer>

#include <exception>
#include <iostream>
#include <utility>

#include "peer_selection/service_list.h"
#include "tavri_common/async/join.h"
#include "tavri_common/exceptions.h"
#include "tavri_common/logging.h"
#include "tavri_common/telemetry.h"
#include "tavri_lmap_report/lmap_results.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

Logger& logger() {
    return Logger::get("MeasurementOrchestratorService");
}

// Returns a reference into the context, so a coroutine that suspends copies the pair first.
std::optional<MeasurementPeerPair>& pairOf(MeasurementContext& context, IpFamily family) {
    return family == IpFamily::ipv4 ? context.ipv4Peer : context.ipv6Peer;
}

void append(MeasurementContext& context, const LmapResultList& results) {
    context.results->insert(context.results->end(), results.begin(), results.end());
}

// One family's admission; a failure leaves the family without a server.
QCoro::Task<MeasurementPeerPair> admitFamily(
    std::shared_ptr<InterfacePeerSelectionService> selection,
    std::vector<MeasurementPeerPtr> candidates, Identity identity) {
    // A failure of whatever kind is logged and ends here, so one family's trouble cannot fail the
    // other's admission, awaited together with it. An answer without a peer takes the same way
    // out, as an empty pair.
    try {
        auto [token, peer] =
            co_await selection->fetchServerMonitor(std::move(candidates), identity);
        // An empty token is still the monitor's token: the bandwidth test refuses it later.
        if (peer)
            co_return MeasurementPeerPair{identity.insertMeasurementToken(token), peer};
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        std::cerr << describeException(error) << std::endl;
        logger().warning("[peer-selection] Error fetching peer", error);
    }
    co_return MeasurementPeerPair{};
}

// Makes a new peer instead of editing the one given, because that object may be shared with the
// server lists. The peer must not be null.
MeasurementPeerPtr forFamily(const MeasurementPeerPtr& peer, IpFamily family) {
    return std::make_shared<MeasurementPeer>(
        peer->copyWith(replaceHostNameToCorrectIpFamily(peer->hostname(), family)));
}

std::string nameOf(const MeasurementPeerPtr& peer) {
    return peer ? peer->displayName() : "null";
}

}  // namespace

// peerSelection_ and agentInfo_ are initialised from the member options_, not from the parameter,
// which has been moved from by then. Members are initialised in the order of their declaration, so
// options_ must stay declared before both.
MeasurementOrchestratorService::MeasurementOrchestratorService(
    AgentRegistryService agentRegistry, MeasurementOrchestratorOptions options)
    : agentRegistry_(std::move(agentRegistry)),
      options_(std::move(options)),
      peerSelection_(options_.peerSelection ? options_.peerSelection
                                            : std::make_shared<TavriPeerSelectionService>()),
      agentInfo_(options_.clock != nullptr ? *options_.clock : Clock::system()) {}

// The phases call this before they start work and before they report a failure, so that a
// cancelled run ends as cancelled and not as an error.
void MeasurementOrchestratorService::checkCancel() const {
    if (cancel_)
        CancelMeasurementException::raise();
}

QCoro::Task<PeerSelectionResult> MeasurementOrchestratorService::fetchAvailablePeerList(
    TimeoutCompleted onTimeoutCompleted, TimeoutNotice onTimeout) {
    // Both timers live in this frame: whatever way the request ends, they go with it.
    QTimer first;
    // Started by the first timer's handler, so its delay counts from the first notice: with delays
    // of 3 s and 5 s, the second notice would come 8 s after the request began.
    QTimer second;
    first.setSingleShot(true);
    second.setSingleShot(true);
    // The reference to onTimeout holds because the parameter lives in the same coroutine frame as
    // the timers.
    QObject::connect(&second, &QTimer::timeout, [&onTimeout] {
        logger().fine("opening timeout toast for the second timeout.");
        if (onTimeout)
            onTimeout("Tentando conectar-se ao servidor (pode levar até 30s)", 30s);
    });
    QObject::connect(&first, &QTimer::timeout, [&onTimeout, &second, this] {
        logger().fine("opening timeout toast for the first timeout.");
        if (onTimeout)
            onTimeout("Conectando-se ao servidor", 2s);
        second.start(options_.secondNoticeDelay);
    });
    first.start(options_.firstNoticeDelay);

    std::optional<PeerSelectionResult> result;
    std::exception_ptr error;
    // The operation keeps its own share of the selection service through the attempts.
    std::function<QCoro::Task<PeerSelectionResult>()> operation = [selection = peerSelection_] {
        return selection->getBestPeers();
    };
    // The failure is kept instead of being let through, so that success and failure both stop the
    // timers and report completion before the caller hears of the outcome.
    try {
        result.emplace(co_await retry<PeerSelectionResult>("getBestPeers", std::move(operation),
                                                           options_.retry));
    } catch (...) {
        error = std::current_exception();
    }
    // Stopped before the completion callback, so no notice can follow it.
    first.stop();
    second.stop();
    // Called even when the answer came before the first notice was due.
    if (onTimeoutCompleted)
        onTimeoutCompleted();
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*result);
}

// Puts new streams in place of the old ones. A phase already running holds its own handle and goes
// on feeding the old stream. The latency tests close the packet stream, so a further run needs a
// new one.
void MeasurementOrchestratorService::resetStreams() {
    bandwidthStream_ = ReplayStream<InstantBandwidthMeasure>();
    packetTrainStream_ = ReplayStream<TestPacket>();
}

QCoro::Task<void> MeasurementOrchestratorService::prepareMeasurementEnvironment(
    MeasurementContextPtr context, MeasurementPeerPtr preferredV4, MeasurementPeerPtr preferredV6,
    PeersChosen onPeersChosen) {
    // The order is fixed: the admission of servers uses the identity obtained in the step before.
    // An exception in one step leaves the later ones undone.
    co_await determineConnectionType(context);
    co_await obtainAgentIdentity(context);
    co_await determineMeasurementPeer(context, std::move(onPeersChosen), std::move(preferredV4),
                                      std::move(preferredV6));
}

QCoro::Task<void> MeasurementOrchestratorService::determineConnectionType(
    MeasurementContextPtr context) {
    // Starts the set anew, so types seen earlier on this context do not count.
    context->connectionTypes = ConnectionTypeSet();
    const ConnectionType current = co_await context->connectionTypeService.getConnectionType();
    context->connectionTypes.add(current);
    // An existing subscription stays tied to the context it was made for. A new run is followed
    // just when onMeasurementEnd has dropped the earlier subscription.
    if (connectionTypeSubscription_)
        co_return;
    // The subscription belongs to the orchestrator and may outlast the run; a strong pointer here
    // would keep the finished run's context alive.
    std::weak_ptr<MeasurementContext> weak = context;
    connectionTypeSubscription_.emplace(
        context->connectionTypeService.onConnectionTypeChanged().listen(
            [weak](ConnectionType type) {
                // A lost connection is not recorded as a type used by the run. The first reading
                // above is passed on without this filter.
                if (type == ConnectionType::none)
                    return;
                if (auto run = weak.lock())
                    run->connectionTypes.add(type);
            }));
}

QCoro::Task<void> MeasurementOrchestratorService::obtainAgentIdentity(
    MeasurementContextPtr context) {
    // Stays null when the selection result, its global services or the registry's entry is
    // missing; the three cases end in the same exception.
    const PeerService* registry = nullptr;
    if (context->peerSelectionResult && context->peerSelectionResult->globalServices)
        registry = context->peerSelectionResult->globalServices->find(ServicesEnum::agentRegistry);
    if (registry == nullptr) {
        throw ServiceException(
            "Serviço da Agent Registry não disponível na lista de Serviços Globais",
            "Serviço da Service List não disponível", StackTrace::current());
    }
    // Copied before the first suspension, so the attempts do not depend on a pointer into the
    // service list.
    const PeerService registryService = *registry;
    std::shared_ptr<AgentInfoResult> agentInfo = agentInfo_.buildLmapContextMetric();
    // Stays empty when the agent information has no rows, and the registry is then asked without
    // one.
    std::optional<AgentInfo> firstRow;
    if (!agentInfo->values.empty())
        firstRow = agentInfo->values.front();

    // Points to a member, so the orchestrator must outlive the attempts.
    const AgentRegistryService* registryClient = &agentRegistry_;
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    std::function<QCoro::Task<AgentIdentity>()> operation = [registryClient, registryService,
                                                             firstRow] {
        return registryClient->getAgentIdentity(registryService, firstRow);
    };
    const auto [state, identity] =
        co_await retry<AgentIdentity>("getAgentIdentity", std::move(operation), options_.retry);

    // Both checks stand after the retry: an answer without an identity, or with one not
    // registered, ends the run and is not asked for again here. The null check comes first because
    // the second reads the identity.
    if (!identity) {
        throw IdentityException(
            "Fetched a null agent identity.",
            "Não foi possível obter uma identidade para o agente de medição. Tente novamente.",
            StackTrace::current());
    }
    if (state != AgentRegistryState::registrado) {
        throw IdentityException("Fetched a non-registered identity: " + identity->agentId,
                                "Você não pode realizar uma medição agora. Tente mais tarde.",
                                StackTrace::current());
    }
    logger().info("[agent-identity] Received agent-id: " + identity->agentId);
    // Telemetry has nothing to do with measuring: its failure must not end the run.
    try {
        co_await telemetryClient()->setUserId(identity->agentId);
    } catch (...) {
        logger().warning("Setting the telemetry user id failed", std::current_exception());
    }
    // Written after the checks have passed, so a failed step leaves the context's identity and
    // results as they were.
    context->identity = identity;
    context->results->push_back(agentInfo);
}

// Puts the servers with the preferred one's display name first and keeps the order within both
// groups. From Natal, Recife, Belém with Recife preferred comes Recife, Natal, Belém. The
// preferred peer must not be null.
std::vector<MeasurementPeerPtr> MeasurementOrchestratorService::reorderPeersWithPreferredPeer(
    const std::vector<MeasurementPeerPtr>& candidates, const MeasurementPeerPtr& preferred) {
    const std::string name = preferred->displayName();
    std::vector<MeasurementPeerPtr> matching;
    std::vector<MeasurementPeerPtr> rest;
    // Null entries are kept, among the rest.
    for (const auto& peer : candidates)
        (peer && peer->displayName() == name ? matching : rest).push_back(peer);
    // A preferred server absent from the list becomes the sole candidate, with no other to fall
    // back on.
    if (matching.empty())
        return {preferred};
    matching.insert(matching.end(), rest.begin(), rest.end());
    return matching;
}

QCoro::Task<void> MeasurementOrchestratorService::determineMeasurementPeer(
    MeasurementContextPtr context, PeersChosen onPeersChosen, MeasurementPeerPtr preferredV4,
    MeasurementPeerPtr preferredV6) {
    std::vector<MeasurementPeerPtr> listV4;
    std::vector<MeasurementPeerPtr> listV6;
    if (context->peerSelectionResult) {
        listV4 = context->peerSelectionResult->peersV4;
        listV6 = context->peerSelectionResult->peersV6;
    }
    // The candidates are copies, so onPeersChosen later receives the lists in their original
    // order, without the user's preference worked in.
    std::vector<MeasurementPeerPtr> candidatesV4 = listV4;
    std::vector<MeasurementPeerPtr> candidatesV6 = listV6;
    // Without a manual choice the preferred servers are ignored, even when given.
    if (context->peerManuallySelected) {
        if (preferredV4)
            candidatesV4 = reorderPeersWithPreferredPeer(candidatesV4, preferredV4);
        if (preferredV6)
            candidatesV6 = reorderPeersWithPreferredPeer(candidatesV6, preferredV6);
    }
    const Identity identity = context->identity.value_or(Identity{});
    // IPv6 comes first in both the names and the arguments. The two results have the same type, so
    // the compiler would not notice if just one side were swapped.
    auto [pairV6, pairV4] = co_await awaitBoth<MeasurementPeerPair, MeasurementPeerPair>(
        admitFamily(peerSelection_, std::move(candidatesV6), identity),
        admitFamily(peerSelection_, std::move(candidatesV4), identity));

    // One admitted family is enough for a run; the other is then skipped by the phases.
    if (!pairV4.measurementPeer && !pairV6.measurementPeer) {
        throw PeerSelectionException(
            "getFirstAvailablePeer returned a null peer.",
            "Todos os nossos servidores estão indisponíveis no momento. Tente novamente.",
            StackTrace::current());
    }
    // The host name is rewritten to the family's own after admission, so the monitor was asked
    // with the server as listed or chosen.
    if (context->peerManuallySelected) {
        if (pairV4.measurementPeer)
            pairV4.measurementPeer = forFamily(pairV4.measurementPeer, IpFamily::ipv4);
        if (pairV6.measurementPeer)
            pairV6.measurementPeer = forFamily(pairV6.measurementPeer, IpFamily::ipv6);
    }
    // A family without a server is stored as an optional that holds an empty pair. The phases
    // therefore test the identity and the peer as well as the optional.
    context->ipv4Peer = pairV4;
    context->ipv6Peer = pairV6;
    logger().info("Peer selecionado V4: " + nameOf(pairV4.measurementPeer));
    logger().info("Peer selecionado V6: " + nameOf(pairV6.measurementPeer));
    // The context already holds both pairs when the callback runs; the selection's own result is
    // added afterwards.
    if (onPeersChosen)
        onPeersChosen(listV4, listV6, pairV4.measurementPeer, pairV6.measurementPeer);
    if (context->peerSelectionResult) {
        context->results->push_back(peerSelection_->generateLmapResult(
            *context->peerSelectionResult, context->peerManuallySelected, pairV4.measurementPeer,
            pairV6.measurementPeer));
    }
}

QCoro::Task<LmapResultList> MeasurementOrchestratorService::performPacketTrainMeasurement(
    MeasurementContextPtr context, IpFamily family, bool isUnderLoad,
    std::optional<std::chrono::milliseconds> measurementDuration) {
    // Copied, because the coroutine suspends while the context stays open to changes. A family
    // without a server gives an empty list, which counts as skipped and not as failed.
    const std::optional<MeasurementPeerPair> pair = pairOf(*context, family);
    if (!pair || !pair->identity || !pair->measurementPeer)
        co_return LmapResultList{};
    // The run's stream as it is now: a later reset does not redirect this train.
    ReplayStream<TestPacket> published = packetTrainStream_;
    try {
        PacketTrainMeasurementResult record = co_await measurement_.runPacketTrainMeasurement(
            *pair->measurementPeer, family, isUnderLoad, measurementDuration);
        {
            auto reader = record.stream.reader();
            while (auto packet = co_await reader.next()) {
                // Packets under load are still read, to follow the train to its end, but not
                // published: the latency phase has closed its stream by then.
                if (!isUnderLoad)
                    published.add(*packet);
            }
        }
        LmapResultList results = co_await record.lmapResult;
        co_return results;
    } catch (const ServiceException& error) {
        // A service failure is logged and becomes an empty list, so the phase does not fail and
        // the other family's results stand.
        logger().log(
            LogLevel::warning,
            std::string("Error performing packet train measurement: ") + error.what(),
            error.toString(),
            error.stackTrace() ? std::optional(error.stackTrace()->toString()) : std::nullopt);
        co_return LmapResultList{};
    } catch (...) {
        // A stopped engine fails its result: under a cancellation that is the cancellation.
        if (cancel_)
            CancelMeasurementException::raise();
        throw;
    }
}

QCoro::Task<void> MeasurementOrchestratorService::runLatencyTests(MeasurementContextPtr context,
                                                                  LatencyPhaseSignal signal) {
    checkCancel();
    ReplayStream<TestPacket> published = packetTrainStream_;
    // Waits for both trains even when one fails early, so neither is still running when the phase
    // ends.
    auto [v4, v6] = co_await awaitBothSettled<LmapResultList, LmapResultList>(
        performPacketTrainMeasurement(context, IpFamily::ipv4),
        performPacketTrainMeasurement(context, IpFamily::ipv6));
    // What one family measured is kept, and nobody is left waiting on the stream or the
    // signal, even when the other family failed.
    if (v4.value)
        append(*context, *v4.value);
    if (v6.value)
        append(*context, *v6.value);
    // The stream is fully closed before the signal fires, so whoever waits for the signal finds
    // the latency packets complete.
    published.close();
    co_await published.closed();
    signal.fire();
    // The cancellation is checked first, because stopped engines also show up as failures here.
    if (v4.failed() || v6.failed()) {
        checkCancel();
        throw ParallelPhaseError(v4.error, v6.error);
    }
}

QCoro::Task<void> MeasurementOrchestratorService::runDnsMeasurement(MeasurementContextPtr context,
                                                                    LatencyPhaseSignal signal) {
    // Takes the signal that runLatencyTests fires at its end. Results are added to the context
    // just when the whole measurement succeeds.
    DnsMeasurementResult record = co_await measurement_.runDnsMeasurement(std::move(signal));
    LmapResultList results = co_await record.lmapResult;
    append(*context, results);
}

void MeasurementOrchestratorService::determineAvailableFamilies(MeasurementContext& context) {
    bool anyTrain = false;
    // The outer optional says whether a successful train of the family was met, the inner one
    // whether it had a median. The first such train decides: if it has no median, a later one with
    // 20 ms does not replace it.
    std::optional<std::optional<double>> medianV4;
    std::optional<std::optional<double>> medianV6;
    for (const auto& result : *context.results) {
        const auto* train = dynamic_cast<const IPacketTrainMetric*>(result.get());
        if (train == nullptr)
            continue;
        // Set before the status is looked at, so trains that all failed do not count as missing;
        // with no median on either side, the choice below still falls to IPv4.
        anyTrain = true;
        if (result->status != Status::ok || !result->ipFamily)
            continue;
        auto& median = *result->ipFamily == IpFamily::ipv6 ? medianV6 : medianV4;
        if (!median)
            median = train->rttMedianMs;
    }
    if (!anyTrain) {
        logger().warning("_determineAvailableFamilies: rttMetrics is empty, defaulting to IPv4.");
        context.ipFamily = IpFamily::ipv4;
        return;
    }
    const std::optional<double> v6 = medianV6.value_or(std::nullopt);
    const std::optional<double> v4 = medianV4.value_or(std::nullopt);
    // A tie chooses IPv6; values that cannot be compared choose IPv4.
    const bool chooseV6 = v6 && (!v4 || *v6 <= *v4);
    context.ipFamily = chooseV6 ? IpFamily::ipv6 : IpFamily::ipv4;
}

QCoro::Task<void> MeasurementOrchestratorService::startBandwidthAndLatencyMeasurements(
    MeasurementContextPtr context, std::chrono::milliseconds measurementDuration,
    DirectionChanged onDirectionChanged) {
    // Reads the latency results in the context, so it must run after they were added and before
    // the family is used below.
    determineAvailableFamilies(*context);
    checkCancel();
    const IpFamily family = context->ipFamily;
    // Both run at the same time on the same family, so that the train meets the load of the
    // bandwidth test.
    auto [bandwidth, underLoad] = co_await awaitBothSettled<LoadTimestamps, LmapResultList>(
        performBandwidthMeasurement(context, family, std::move(onDirectionChanged)),
        performPacketTrainMeasurement(context, family, true, measurementDuration));
    // On a failure the results under load are dropped, while bandwidth results may already be in
    // the context, since that coroutine adds its own.
    if (bandwidth.failed() || underLoad.failed()) {
        checkCancel();
        throw ParallelPhaseError(bandwidth.error, underLoad.error);
    }
    // Done after both have ended, since the processor needs the times at which the load began and
    // stopped. These are empty when the bandwidth test was skipped or refused.
    for (const auto& result : *underLoad.value) {
        if (auto* bufferbloat = dynamic_cast<TwampBufferBloatResult*>(result.get())) {
            BufferBloatPacketTrainProcessor<TwampMeasurement>(*bufferbloat, *bandwidth.value,
                                                              underLoadPacketCount)
                .processValues();
        }
    }
    append(*context, *underLoad.value);
}

QCoro::Task<LoadTimestamps> MeasurementOrchestratorService::performBandwidthMeasurement(
    MeasurementContextPtr context, IpFamily family, DirectionChanged onDirectionChanged) {
    const std::optional<MeasurementPeerPair> pair = pairOf(*context, family);
    if (!pair || !pair->identity || !pair->measurementPeer)
        co_return LoadTimestamps{};
    ReplayStream<InstantBandwidthMeasure> published = bandwidthStream_;
    try {
        BandwidthMeasurementResult record = co_await measurement_.runBandwidthMeasurement(
            *pair->measurementPeer, family, *pair->identity);
        {
            auto reader = record.stream.reader();
            // Starts empty, so the first sample also announces its direction. The samples
            // download, download, upload give two calls, one before the first sample of each
            // direction is published.
            std::optional<Direction> previous;
            while (auto sample = co_await reader.next()) {
                if (previous != sample->direction) {
                    previous = sample->direction;
                    if (onDirectionChanged)
                        onDirectionChanged(sample->direction, context);
                }
                published.add(*sample);
            }
        }
        LmapResultList results = co_await record.lmapResult;
        append(*context, results);
        co_return extractBandwidthTimestamps(results);
    } catch (const BandwidthMeasurementNotAllowed& error) {
        // A refusal is no failure of the phase: the run goes on without a bandwidth result, and
        // the train under load is kept.
        logger().severe("TCPBW measurement not allowed.", error);
        co_return LoadTimestamps{};
    } catch (...) {
        // As with the trains, an engine stopped by cancelMeasurements fails here, and the flag
        // tells that apart from a real error.
        if (cancel_)
            CancelMeasurementException::raise();
        throw;
    }
}

LoadTimestamps MeasurementOrchestratorService::extractBandwidthTimestamps(
    const LmapResultList& results) {
    // No results give an empty map. A first result that is not ok or is of another type gives the
    // four keys without times. Results after the first are not looked at.
    if (results.empty())
        return {};
    LoadTimestamps timestamps{{Timestamp::startUpload, std::nullopt},
                              {Timestamp::endUpload, std::nullopt},
                              {Timestamp::startDownload, std::nullopt},
                              {Timestamp::endDownload, std::nullopt}};
    const auto* bandwidth =
        dynamic_cast<const DesktopTcpBandwidthMeasureResult*>(results.front().get());
    if (bandwidth == nullptr || bandwidth->status != Status::ok)
        return timestamps;
    // Each direction is filled independently, so a result with just an upload leaves the download
    // times empty.
    if (bandwidth->uploadTimestamps) {
        timestamps[Timestamp::startUpload] = bandwidth->uploadTimestamps->first;
        timestamps[Timestamp::endUpload] = bandwidth->uploadTimestamps->second;
    }
    if (bandwidth->downloadTimestamps) {
        timestamps[Timestamp::startDownload] = bandwidth->downloadTimestamps->first;
        timestamps[Timestamp::endDownload] = bandwidth->downloadTimestamps->second;
    }
    return timestamps;
}

void MeasurementOrchestratorService::cancelMeasurements() {
    // Set before the engines are stopped: the failures that stopping causes are read against this
    // flag and would otherwise pass for errors.
    cancel_ = true;
    measurement_.stopAllMeasurements();
}

// Clears the cancellation and stops no engine. While the flag is set, the next run's phases would
// be cancelled at their first check.
void MeasurementOrchestratorService::stopMeasurement() {
    cancel_ = false;
}

// Must come between runs, so that determineConnectionType subscribes again with the new run's
// context.
void MeasurementOrchestratorService::onMeasurementEnd() {
    // Ending a subscription of ours cannot fail, so there is nothing to keep it for.
    connectionTypeSubscription_.reset();
}

}  // namespace tavri
