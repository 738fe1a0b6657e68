// Fakes under the orchestrator: a measurement platform installed in the seam whose engines do
// what the test scripts, and a server selection that answers from tables. Neither touches the
// network.
#pragma once

#include <QCoroTimer>

#include "support/fake_connectivity.h"
#include "tavri_common/async/replay_stream.h"
#include "tavri_common/exceptions.h"
#include "tavri_core/measurement_orchestrator_service.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tavri_measurement_common/tavri_peer_selection_service.h"
#include "tavri_measurement_platform_interface/tavri_measurement_platform.h"

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavri::test {

// How one scripted train ends.
struct TrainScript {
    // This throws out of the run call itself, so the caller never gets a record, unlike a failure,
    // which comes through the record it already has.
    bool missingService = false;  // the server lists no TWAMP service
    // The packets are still delivered and the stream closed before the result fails; status and
    // rttMedianMs then go unused.
    std::exception_ptr failure;   // the result fails with this
    Status status = Status::ok;
    // Only a train without load carries it, since the buffer bloat result made for a train under
    // load is not given a median.
    std::optional<double> rttMedianMs = 20.0;
    int packets = 3;
    // Holds the train until the test opens it (or a stop fails it).
    bool gated = false;
};

// How the one bandwidth run ends: the samples go out in the listed order, then the result either
// fails or carries the two timestamp pairs as they stand here. An empty optional lets a test leave
// out one direction's timestamps.
struct BandwidthScript {
    std::exception_ptr failure;
    std::vector<Direction> samples{Direction::download, Direction::download, Direction::upload};
    std::optional<std::pair<int64_t, int64_t>> uploadTimestamps =
        std::pair<int64_t, int64_t>{100, 200};
    std::optional<std::pair<int64_t, int64_t>> downloadTimestamps =
        std::pair<int64_t, int64_t>{10, 90};
};

// One run as the platform was asked for it. It is recorded before the script is looked at, so
// refused runs appear too. A packet train leaves the token empty, and a bandwidth run has no
// duration.
struct EngineCall {
    std::string what;  // "twamp", "twamp-load", "tcpbw"
    std::string host;
    IpFamily family = IpFamily::ipv4;
    std::optional<std::chrono::milliseconds> duration;
    std::string measurementToken;
};

// Builds a peer offering all three services on the same host. The host is also what
// FakePeerSelection looks tokens up by, so peers that should be told apart need different hosts.
inline MeasurementPeerPtr makePeer(const std::string& host, IpFamily family,
                                   const std::string& locality = "Rio de Janeiro",
                                   PeersGroups group = PeersGroups::ixPeers) {
    PeerServices services{
        {ServicesEnum::serverMonitor, PeerService{ServicesEnum::serverMonitor, "https", host,
                                                  std::vector<int64_t>{8443}, "monitor/"}},
        {ServicesEnum::twamp,
         PeerService{ServicesEnum::twamp, "udp", host, std::vector<int64_t>{862}, ""}},
        {ServicesEnum::tcpbw, PeerService{ServicesEnum::tcpbw, "https", host, std::nullopt, ""}},
    };
    return std::make_shared<MeasurementPeer>(host, locality, group, family, 0, 10.0, Json(),
                                             std::move(services));
}

// Plays the measurement engines. A run call records itself and hands back a record at once; the
// samples and the result arrive later through copies of that record, either after a short timer
// or, for a gated train, when the test calls openGates or a stop comes. The copies must therefore
// share one stream and one result.
class FakePlatform final : public TavriMeasurementPlatform {
  public:
    // Installs a new fake in the seam and gives it.
    static std::shared_ptr<FakePlatform> install() {
        // The constructor is private, which rules out make_shared; only this member can call new.
        auto platform = std::shared_ptr<FakePlatform>(new FakePlatform());
        setInstance(platform);
        return platform;
    }

    QCoro::Task<PacketTrainMeasurementResult> runPacketTrainMeasurement(
        MeasurementPeer peer, IpFamily family, bool isUnderLoad,
        std::optional<std::chrono::milliseconds> duration) override {
        calls.push_back(
            {isUnderLoad ? "twamp-load" : "twamp", peer.hostname(), family, duration, ""});
        // Indexing the map adds a default script for a pair the test never set, so an unscripted
        // train ends ok with three packets. The copy fixes the script at the start: changing
        // trains later does not alter a train already begun.
        const TrainScript script = trains[{family, isUnderLoad}];
        if (script.missingService) {
            throw ServiceException("Serviço TWAMP não disponível na lista de Serviços do Peer",
                                   "Serviço da Service List não disponível");
        }
        PacketTrainMeasurementResult record{PendingLmapResults(), ReplayStream<TestPacket>()};
        // A gated train is parked before the call gives its record, so gatedCount includes it as
        // soon as the call has run. The other branch drops the task of finishLater on purpose: a
        // QCoro task starts when called and runs on without its handle.
        if (script.gated)
            open_.push_back({record, script, family, isUnderLoad});
        else
            finishLater(record, script, family, isUnderLoad);
        co_return record;
    }

    QCoro::Task<BandwidthMeasurementResult> runBandwidthMeasurement(MeasurementPeer peer,
                                                                    IpFamily family,
                                                                    Identity identity) override {
        calls.push_back(
            {"tcpbw", peer.hostname(), family, std::nullopt, identity.measurementToken});
        // The check follows the recording above, so a test can see that a run was tried with no
        // token. As in a coroutine generally, the exception surfaces when the task is awaited.
        if (identity.measurementToken.empty()) {
            throw BandwidthMeasurementNotAllowed(
                "Measurement token is empty.",
                "O agente não possui um token para a medição de banda");
        }
        BandwidthMeasurementResult record{PendingLmapResults(),
                                          ReplayStream<InstantBandwidthMeasure>()};
        // The script is passed by value, so a test may change bandwidth for the next run while
        // this one is still delivering.
        deliverBandwidth(record, bandwidth, family);
        co_return record;
    }

    // The result is already set when the caller gets the record, so DNS never holds a run up. The
    // signal is kept so that a test can look at what the orchestrator passed in.
    QCoro::Task<DnsMeasurementResult> runDnsMeasurement(LatencyPhaseSignal signal) override {
        dnsSignal = signal;
        DnsMeasurementResult record;
        record.lmapResult.set(LmapResultList{std::make_shared<DnsResult>()});
        co_return record;
    }

    // Like the engines: a stop fails every train still running.
    void stopAllMeasurements() override {
        ++stops;
        // The list is emptied before any train is ended. Failing a result may resume code that
        // calls back into this object, and it must not find trains that are being ended, nor end
        // one twice. Trains waiting on the timer in finishLater are not in this list and still end
        // by their script.
        for (auto& train : std::exchange(open_, {})) {
            train.record.stream.close();
            train.record.lmapResult.fail(
                std::make_exception_ptr(std::runtime_error("the worker was stopped")));
        }
    }

    // Lets every gated train end as scripted.
    void openGates() {
        // The same exchange as in the stop: a train started by code that a finished one resumes
        // goes into the fresh list and waits for the next opening.
        for (auto& train : std::exchange(open_, {}))
            finish(train.record, train.script, train.family, train.isUnderLoad);
    }
    std::size_t gatedCount() const { return open_.size(); }

    // Keyed by family and by whether the train runs under load, so the four trains can be scripted
    // separately. Set an entry before the train starts.
    std::map<std::pair<IpFamily, bool>, TrainScript> trains;
    BandwidthScript bandwidth;
    std::vector<EngineCall> calls;
    std::optional<LatencyPhaseSignal> dnsSignal;
    int stops = 0;

  private:
    struct OpenTrain {
        PacketTrainMeasurementResult record;
        TrainScript script;
        IpFamily family;
        bool isUnderLoad;
    };

    FakePlatform() = default;

    // After the caller had its record, as a worker's samples come.
    static QCoro::Task<void> finishLater(PacketTrainMeasurementResult record, TrainScript script,
                                         IpFamily family, bool isUnderLoad) {
        // The timer needs a running event loop. All parameters are taken by value because the
        // coroutine outlives the call that started it.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        finish(record, script, family, isUnderLoad);
    }

    static QCoro::Task<void> deliverBandwidth(BandwidthMeasurementResult record,
                                              BandwidthScript script, IpFamily family) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        for (Direction direction : script.samples) {
            InstantBandwidthMeasure sample;
            sample.direction = direction;
            sample.bandwidthBitsps = 1e6;
            record.stream.add(sample);
        }
        // The stream closes before the result is settled, on success and on failure alike, so a
        // listener has seen the end of the samples by the time the result is there.
        record.stream.close();
        if (script.failure) {
            record.lmapResult.fail(script.failure);
            co_return;
        }
        auto result = std::make_shared<DesktopTcpBandwidthMeasureResult>("tcpbw-uri");
        result->ipFamily = family;
        result->uploadTimestamps = script.uploadTimestamps;
        result->downloadTimestamps = script.downloadTimestamps;
        record.lmapResult.set(LmapResultList{result});
    }

    // Ends a train in a fixed order: packets numbered from 0, so 3 packets give 0, 1 and 2, then
    // the close of the stream, then the result or its failure. Both the timer and openGates come
    // through here, so gated and ungated trains look the same to the caller.
    static void finish(PacketTrainMeasurementResult& record, const TrainScript& script,
                       IpFamily family, bool isUnderLoad) {
        for (int i = 0; i < script.packets; ++i) {
            TestPacket packet;
            packet.senderSequenceNumber = i;
            record.stream.add(packet);
        }
        record.stream.close();
        if (script.failure) {
            record.lmapResult.fail(script.failure);
            return;
        }
        LmapResultPtr result;
        // The two result types differ, so each is built under its own type and then held by the
        // common pointer, through which family and status are set for both.
        if (isUnderLoad) {
            auto train = std::make_shared<TwampBufferBloatResult>("bufferbloat-uri");
            result = train;
        } else {
            auto train = std::make_shared<TwampResult>("twamp-uri");
            train->rttMedianMs = script.rttMedianMs;
            result = train;
        }
        result->ipFamily = family;
        result->status = script.status;
        record.lmapResult.set(LmapResultList{result});
    }

    std::vector<OpenTrain> open_;
};

// Answers from its tables: the selection result, and per host the monitor's token (a host
// without one refuses).
class FakePeerSelection final : public InterfacePeerSelectionService {
  public:
    // The call is counted before the gate, so a test can see that a selection has begun while it
    // is still held. Failures are looked at after the gate. With bestPeersFailures at 2, the first
    // two calls throw and the third gives the result.
    QCoro::Task<PeerSelectionResult> getBestPeers() const override {
        ++bestPeersCalls;
        if (bestPeersGate)
            co_await *bestPeersGate;
        if (bestPeersFailures > 0) {
            --bestPeersFailures;
            throw PeerListException("Service list v2 is empty", "Lista vazia");
        }
        co_return result;
    }

    // Takes the first peer in the given order whose host has a token: for hosts a, b, c with
    // tokens for b and c it gives b. The candidates and the agent token are recorded first, so a
    // refused call leaves its trace as well.
    QCoro::Task<std::pair<std::string, MeasurementPeerPtr>> fetchServerMonitor(
        std::vector<MeasurementPeerPtr> peers, Identity identity) const override {
        candidates.push_back(peers);
        monitorAgentTokens.push_back(identity.agentToken);
        for (const auto& peer : peers) {
            auto token = tokens.find(peer->hostname());
            if (token != tokens.end())
                co_return std::pair{token->second, peer};
        }
        throw PeerSelectionException(
            "No peer allowed measuring",
            "Todos os nossos servidores estão indisponíveis no momento. Tente novamente.");
    }

    // Creates the service list result once and stores it in the caller's selection, so later calls
    // with the same selection give the same object. Each call is recorded, whether or not it
    // created one.
    std::shared_ptr<ServiceListResult> generateLmapResult(
        PeerSelectionResult& selection, bool manualSelection, const MeasurementPeerPtr& peerV4,
        const MeasurementPeerPtr& peerV6) const override {
        generated.push_back({manualSelection, peerV4, peerV6});
        if (!selection.serviceListResult)
            selection.serviceListResult = std::make_shared<ServiceListResult>();
        return selection.serviceListResult;
    }

    PeerSelectionResult result;
    std::map<std::string, std::string> tokens;
    mutable int bestPeersFailures = 0;
    // When set, it holds getBestPeers until the test completes it; the int itself is ignored.
    std::optional<AsyncResult<int>> bestPeersGate;
    // The recording members are mutable because the interface's methods are const.
    mutable int bestPeersCalls = 0;
    mutable std::vector<std::vector<MeasurementPeerPtr>> candidates;
    mutable std::vector<std::string> monitorAgentTokens;
    struct Generated {
        bool manual;
        MeasurementPeerPtr v4;
        MeasurementPeerPtr v6;
    };
    mutable std::vector<Generated> generated;
};

}  // namespace tavri::test
