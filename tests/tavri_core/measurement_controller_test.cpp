/*
 * Drives the production measurement controller from server list to upload, with fakes in place of
 * the services it calls. The fixture wires the controller to the fakes and records each announced
 * state twice, as a short text and as a full copy. Tests steer a run through failures planted in
 * the fakes and through gates that hold a step open, then compare the recorded states, the call
 * counters, the log lines and the stored status. A test that needs servers loads the list first,
 * because a run takes its selection from there. State announcements are recorded in order, so most
 * expectations are whole sequences.
 */
#include "tavri_core/measurement_controller.h"

#include "core_test_support.h"
#include "orchestrator_fakes.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tavri_common/async/join.h"
#include "tavri_common/clock.h"
#include "tavri_common/http_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavri {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Holds a step until the test opens it; a failure given to it ends the step with it.
using Gate = AsyncResult<int>;

// Stands in for the orchestrator: the public fields below are set by a test before a call to
// choose its outcome, or read after it to see what the controller passed. Gates are used up by one
// call, while failures stay armed until the test clears them.
class FakeOrchestrator final : public InterfaceMeasurementOrchestratorService {
  public:
    QCoro::Task<PeerSelectionResult> fetchAvailablePeerList(TimeoutCompleted onTimeoutCompleted,
                                                            TimeoutNotice onTimeout) override {
        // The exchange empties the field before the wait, so a later call does not stop at the
        // same gate. The gate taken out lives in the coroutine until it resumes, even if the test
        // sets a new one meanwhile.
        if (listGate)
            co_await *std::exchange(listGate, std::nullopt);
        // A count of 2 gives both notices and a count of 1 only the first; nothing here really
        // waits for the durations, which are just passed on.
        if (notices >= 1)
            onTimeout("Conectando-se ao servidor", 2s);
        if (notices >= 2)
            onTimeout("Tentando conectar-se ao servidor (pode levar até 30s)", 30s);
        // The closing call comes before a planted failure, so the controller announces its closing
        // state even for a list that then fails.
        onTimeoutCompleted();
        if (listFailure)
            std::rethrow_exception(listFailure);
        PeerSelectionResult copy = list;  // GCC 12 moves a member named in co_return
        co_return copy;
    }
    // The counter goes up before the throw, so a failed attempt counts as a call too.
    void resetStreams() override {
        ++resets;
        if (resetFailure)
            std::rethrow_exception(resetFailure);
    }
    QCoro::Task<void> prepareMeasurementEnvironment(MeasurementContextPtr context,
                                                    MeasurementPeerPtr preferredV4,
                                                    MeasurementPeerPtr preferredV6,
                                                    PeersChosen onPeersChosen) override {
        // The arguments are recorded before the gate and before any failure, so a test can look at
        // them while the run is held, and an empty list proves that this step was never reached.
        contexts.push_back(context);
        preferred.push_back({preferredV4, preferredV6});
        if (prepareGate)
            co_await *std::exchange(prepareGate, std::nullopt);
        // As the orchestrator: nothing to identify with without a selection result.
        if (!context->peerSelectionResult) {
            throw ServiceException(
                "Serviço da Agent Registry não disponível na lista de Serviços Globais",
                "Serviço da Service List não disponível");
        }
        // Checked after the selection, so a planted failure shows only when the server list was
        // loaded first; without it the exception above wins.
        if (prepareFailure)
            std::rethrow_exception(prepareFailure);
        // The chosen servers have two levels of emptiness: an unset optional passes the preferred
        // server on, while an optional holding a null pointer means that the family has no server.
        const auto& selection = *context->peerSelectionResult;
        onPeersChosen(selection.peersV4, selection.peersV6, chosenV4 ? *chosenV4 : preferredV4,
                      chosenV6 ? *chosenV6 : preferredV6);
    }
    QCoro::Task<void> runLatencyTests(MeasurementContextPtr, LatencyPhaseSignal signal) override {
        // The signal fires before a planted failure, so the failure falls inside the latency phase
        // and not before it.
        signal.fire();
        if (latencyFailure)
            std::rethrow_exception(latencyFailure);
        co_return;
    }
    QCoro::Task<void> runDnsMeasurement(MeasurementContextPtr, LatencyPhaseSignal) override {
        co_return;
    }
    QCoro::Task<void> startBandwidthAndLatencyMeasurements(
        MeasurementContextPtr context, std::chrono::milliseconds duration,
        DirectionChanged onDirectionChanged) override {
        // Download is reported twice on purpose. The second report gives a state equal to the
        // current one, so the expected run has a single download state followed by the upload one.
        durations.push_back(duration);
        for (Direction direction : {Direction::download, Direction::download, Direction::upload})
            onDirectionChanged(direction, context);
        co_return;
    }
    // The flag stays up until stopMeasurement clears it, whereas the counter keeps the number of
    // requests; a test can therefore check both that a cancel arrived and that nothing of it is
    // left for the next run.
    void cancelMeasurements() override {
        cancel = true;
        ++cancels;
    }
    void stopMeasurement() override { cancel = false; }
    void onMeasurementEnd() override { ++ends; }
    ReplayStream<InstantBandwidthMeasure> bandwidthStream() const override { return bandwidth; }
    ReplayStream<TestPacket> packetTrainStream() const override { return packets; }
    bool shouldCancel() const override { return cancel; }

    PeerSelectionResult list;
    std::optional<Gate> listGate;
    std::exception_ptr listFailure;
    int notices = 0;
    std::exception_ptr resetFailure;
    std::optional<Gate> prepareGate;
    std::exception_ptr prepareFailure;
    std::exception_ptr latencyFailure;
    // The servers the run chooses; the preferred ones when not set.
    std::optional<MeasurementPeerPtr> chosenV4;
    std::optional<MeasurementPeerPtr> chosenV6;
    std::vector<MeasurementContextPtr> contexts;
    std::vector<std::pair<MeasurementPeerPtr, MeasurementPeerPtr>> preferred;
    std::vector<std::chrono::milliseconds> durations;
    bool cancel = false;
    int cancels = 0;
    int resets = 0;
    int ends = 0;
    ReplayStream<InstantBandwidthMeasure> bandwidth;
    ReplayStream<TestPacket> packets;
};

// Stands in for the device sampler. Its counters go up before any gate or failure, so they count
// attempts and not successes.
class FakeContextMetrics final : public InterfaceContextMetricsService {
  public:
    void initialize() override {
        ++starts;
        if (startFailure)
            std::rethrow_exception(startFailure);
    }
    void onMeasurementEnd() override { ++stops; }
    QCoro::Task<void> appendContextMetrics(MeasurementContextPtr) override {
        // Counted before the gate: tests wait for this number to reach 1 to know that the run is
        // being held inside this step.
        ++appends;
        if (gate)
            co_await *std::exchange(gate, std::nullopt);
        if (failure)
            std::rethrow_exception(failure);
    }
    int starts = 0, stops = 0, appends = 0;
    std::optional<Gate> gate;
    std::exception_ptr startFailure;
    std::exception_ptr failure;
};

// Counts the three closing steps of a run. Saving and sending fail independently, which lets a
// test check that a failed save does not prevent the upload.
class FakeResultProcessor final : public InterfaceResultProcessorService {
  public:
    void standardizeResults(MeasurementContextPtr) override { ++standardized; }
    QCoro::Task<void> saveMeasurementAndReport(MeasurementContextPtr) override {
        ++saved;
        if (saveFailure)
            std::rethrow_exception(saveFailure);
        co_return;
    }
    QCoro::Task<void> sendPendingReports(MeasurementContextPtr) override {
        ++sent;
        if (sendFailure)
            std::rethrow_exception(sendFailure);
        co_return;
    }
    int standardized = 0, saved = 0, sent = 0;
    std::exception_ptr saveFailure;
    std::exception_ptr sendFailure;
};

// The system's time, or a failure while `failing` is set.
class FailingClock final : public Clock {
  public:
    int64_t epochMicros() const override {
        if (failing)
            throw std::runtime_error("the clock cannot be read");
        return Clock::system().epochMicros();
    }
    int64_t monotonicMicros() const override { return Clock::system().monotonicMicros(); }

    bool failing = false;
};

// Cuts the host at ".test", so "ipv4.rj.test" becomes "ipv4.rj". A host without that ending stays
// whole, because substr takes the npos from find as "to the end"; a null peer gives a dash.
std::string shortHost(const MeasurementPeerPtr& peer) {
    return peer ? peer->hostname().substr(0, peer->hostname().find(".test")) : "-";
}

// "<kind> a=<attempts> <v4>/<v6>[ manual][ loading]"; the kind without its prefixes.
std::string describe(const MeasurementControllerState& state) {
    std::string kind(state.kindName());
    // The prefixes are removed in this order, one after the other:
    // "MeasurementControllerCompleted" loses "Measurement", then "Controller", and ends as
    // "Completed". A kind made of nothing but the prefix is left alone, so the text is not empty.
    for (const char* prefix : {"Measurement", "Controller"}) {
        if (kind.rfind(prefix, 0) == 0 && kind != prefix)
            kind = kind.substr(std::string(prefix).size());
    }
    std::string text = kind + " a=" + std::to_string(state.timeoutAttempts) + " " +
                       shortHost(state.selectedLocalityV4) + "/" +
                       shortHost(state.selectedLocalityV6);
    // The direction is an optional that many kinds leave unset, so it is dereferenced only for the
    // bandwidth kind, which has one.
    if (state.kind() == MeasurementStateKind::measurementControllerBandwidthInProgress)
        text += " " + std::string(enumName(*state.direction));
    if (state.peerManuallySelected)
        text += " manual";
    if (state.isLoadingServiceList)
        text += " loading";
    return text;
}

// Each test gets a controller over new fakes and a storage it can query for the saved status. The
// base fixture has to be set up before the controller is built and torn down after the last write,
// since the controller writes its status to that storage.
class ControllerTest : public test::PreferencesFixture {
  public:
    void SetUp() override {
        PreferencesFixture::SetUp();
        rebuild();
    }
    void TearDown() override {
        // Queued after every status write nobody awaited: they have all landed once it ends,
        // before the folder goes.
        runTask(TavriStorageRepository().removeEntryByKey("never-stored"));
        PreferencesFixture::TearDown();
    }

    // New fakes and a new controller over them.
    void rebuild() {
        // The fakes are filled before the controller is built over them. Called again within a
        // test, this also replaces the previous controller and forgets its states, so counters and
        // sequences start from zero.
        orchestrator = std::make_shared<FakeOrchestrator>();
        contextMetrics = std::make_shared<FakeContextMetrics>();
        resultProcessor = std::make_shared<FakeResultProcessor>();
        states.clear();
        kept.clear();
        // Two IPv4 servers and one IPv6 server: the second IPv4 one is there for the manual
        // choice. Only the IPv6 network information is filled in, and a later test finds it again
        // in the run's context.
        orchestrator->list.peersV4 = {v4a, v4b};
        orchestrator->list.peersV6 = {v6a};
        orchestrator->list.autonomousSystemV6 =
            AutonomousSystem{64500, std::nullopt, "Lab", "2001:db8::6", std::nullopt};
        controller = std::make_unique<MeasurementControllerProduction>(
            contextMetrics, orchestrator, resultProcessor, TavriStorageRepository(),
            &connectionTypes, &clock);
        // The connection is made after construction, so nothing announced by the constructor is
        // recorded. Without a receiver object the lambda runs directly at each emission, which
        // keeps the order, and the connection ends with the controller.
        QObject::connect(controller.get(), &InterfaceMeasurementController::stateChanged,
                         [this](const MeasurementControllerState& state) {
                             states.push_back(describe(state));
                             kept.push_back(state);
                         });
    }

    // Loads the servers and forgets the states this produced, so that a following comparison
    // starts with the first state of the run.
    void loadList() {
        runTask(controller->populateAvailableLocalities());
        states.clear();
        kept.clear();
    }
    std::optional<std::string> storedStatus() {
        // The controller does not wait for its status writes, so they get a moment to be queued
        // and land before the value is read.
        test::settle(20ms);
        return runTask(TavriStorageRepository().getValueByKey<std::string>("measurement_status"));
    }

    std::shared_ptr<FakeOrchestrator> orchestrator;
    std::shared_ptr<FakeContextMetrics> contextMetrics;
    std::shared_ptr<FakeResultProcessor> resultProcessor;
    NetworkConnectionTypeService connectionTypes{
        std::make_shared<test::FakeConnectivityProvider>()};
    FailingClock clock;
    // Declared after the clock and the connection service, to which it holds plain pointers:
    // members are destroyed in reverse order, so the controller goes first.
    std::unique_ptr<MeasurementControllerProduction> controller;
    MeasurementPeerPtr v4a = test::makePeer("ipv4.rj.test", IpFamily::ipv4);
    MeasurementPeerPtr v4b = test::makePeer("ipv4.sp.test", IpFamily::ipv4, "São Paulo");
    MeasurementPeerPtr v6a = test::makePeer("ipv6.rj.test", IpFamily::ipv6);
    std::vector<std::string> states;
    // Full copies at the same positions as the texts in states, for fields the text leaves out
    // such as the message, the duration and the context. The two have to be cleared together or
    // their indexes no longer match.
    std::vector<MeasurementControllerState> kept;
};

// The full sequence of a successful run with the default servers. Tests also compare with its
// first or last entry when a run is held or ends after a failure.
const std::vector<std::string> kRun = {
    "PerformingSetup a=0 ipv4.rj/ipv6.rj",
    "PacketTrainInProgress a=0 ipv4.rj/ipv6.rj",
    "PacketTrainCompleted a=0 ipv4.rj/ipv6.rj",
    "BandwidthInProgress a=0 ipv4.rj/ipv6.rj download",
    "BandwidthInProgress a=0 ipv4.rj/ipv6.rj upload",
    "FinishingMeasurement a=0 ipv4.rj/ipv6.rj",
    "Completed a=0 ipv4.rj/ipv6.rj",
};

TEST_F(ControllerTest, TheServerListComesWithItsNoticesAndItsClosingState) {
    // Within 2 s: no notice, but the closing state before the lists.
    runTask(controller->populateAvailableLocalities());
    EXPECT_EQ(states, (std::vector<std::string>{"Initial a=0 -/- loading",
                                                "TimeoutCompletedStateInitial a=0 -/-",
                                                "Initial a=0 ipv4.rj/ipv6.rj"}));
    ASSERT_TRUE(kept.back().peerSelectionResult);
    EXPECT_EQ(kept.back().availableLocalitiesV4.size(), 2u);

    // After 5 s: both notices, counted, then the closing state and the lists.
    states.clear();
    kept.clear();
    orchestrator->notices = 2;
    runTask(controller->populateAvailableLocalities());
    // The number after "a=" counts the notices, 1 and then 2, and returns to 0 with the closing
    // state. Loading ends at that same state, before the servers appear.
    EXPECT_EQ(states, (std::vector<std::string>{
                          "Initial a=0 -/- loading", "TimeoutStateInitial a=1 -/- loading",
                          "TimeoutStateInitial a=2 -/- loading",
                          "TimeoutCompletedStateInitial a=0 -/-", "Initial a=0 ipv4.rj/ipv6.rj"}));
    EXPECT_EQ(kept[1].message, "Conectando-se ao servidor");
    EXPECT_EQ(kept[1].duration, 2s);
    EXPECT_EQ(kept[2].message, "Tentando conectar-se ao servidor (pode levar até 30s)");
    EXPECT_EQ(kept[2].duration, 30s);

    // A failing list reaches the caller; the controller keeps empty lists, not loading.
    states.clear();
    orchestrator->notices = 0;
    orchestrator->listFailure = std::make_exception_ptr(PeerListException("empty", "vazia"));
    EXPECT_THROW(runTask(controller->populateAvailableLocalities()), PeerListException);
    // There is no third state: the one that would carry the servers is not announced when the list
    // fails.
    EXPECT_EQ(states, (std::vector<std::string>{"Initial a=0 -/- loading",
                                                "TimeoutCompletedStateInitial a=0 -/-"}));
    EXPECT_FALSE(controller->state().isLoadingServiceList);
}

TEST_F(ControllerTest, ANewControllerWritesItsInitialStatus) {
    // An old "done" is stored first, so reading "initial" afterwards shows that the new controller
    // wrote it and that it was not simply the value already there.
    runTask(TavriStorageRepository().addStringValueByKey("measurement_status", "done"));
    rebuild();
    EXPECT_EQ(storedStatus(), "initial");
}

TEST_F(ControllerTest, ARunGoesThroughItsStatesAndStoresAndUploads) {
    loadList();
    runTask(controller->startMeasure());
    // The unchanged "servers chosen" state is dropped as equal.
    EXPECT_EQ(states, kRun);
    // Comparing the whole vector checks two things, the duration and that the bandwidth phase was
    // started exactly once.
    EXPECT_EQ(orchestrator->durations, std::vector<std::chrono::milliseconds>{22'500ms});
    EXPECT_EQ(orchestrator->resets, 1);
    EXPECT_EQ(orchestrator->ends, 1);
    EXPECT_EQ(contextMetrics->starts, 1);
    EXPECT_EQ(contextMetrics->stops, 1);
    EXPECT_EQ(contextMetrics->appends, 1);
    EXPECT_EQ(resultProcessor->standardized, 1);
    EXPECT_EQ(resultProcessor->saved, 1);
    EXPECT_EQ(resultProcessor->sent, 1);
    EXPECT_FALSE(controller->isMeasurementRunning());
    // The run's context carries the selection and its network information.
    const MeasurementContextPtr context = orchestrator->contexts.at(0);
    EXPECT_EQ(kept.back().measurementContext, context);
    EXPECT_EQ(context->autonomousSystemV6->ip, "2001:db8::6");
    // This compares pointers: the selection is one object from the first state of the run to the
    // last, which matters because state equality goes by its identity.
    EXPECT_EQ(kept.back().peerSelectionResult, kept.front().peerSelectionResult);
    EXPECT_EQ(storedStatus(), "done");
}

TEST_F(ControllerTest, StartMeasureWhileRunningDoesNothing) {
    loadList();
    Gate gate;
    orchestrator->prepareGate = gate;
    // The call returns as soon as the run waits at the gate, so the running flag is already set
    // here although the run is far from finished.
    auto first = controller->startMeasure();
    EXPECT_TRUE(controller->isMeasurementRunning());
    // This call finishes while the first run is still held, so it cannot be waiting for that run;
    // one recorded state and one context show that it started nothing.
    runTask(controller->startMeasure());
    EXPECT_EQ(states, std::vector<std::string>{kRun.front()});
    EXPECT_EQ(orchestrator->contexts.size(), 1u);
    EXPECT_EQ(storedStatus(), "inProgress");
    gate.set(1);
    runTask(std::move(first));
    EXPECT_EQ(states, kRun);
}

TEST_F(ControllerTest, TheStatesOfRunsThatEndOtherwise) {
    using Setup = std::function<void(ControllerTest&)>;
    // The setup runs after the rebuild and before the run, so each row decides for itself whether
    // the list is loaded. The row that skips it has no selection, and the fake then ends the
    // set-up with a service exception.
    struct Row {
        const char* name;
        Setup setup;
        std::vector<std::string> expected;
        std::string errorMessage;
    };
    const Row rows[] = {
        {"no selection result",
         [](ControllerTest&) {},
         {"PerformingSetup a=0 -/-", "Error a=0 -/-", "FinishingMeasurement a=0 -/-",
          "Completed a=0 -/-"},
         "Serviço da Service List não disponível"},
        {"one family only",
         [](ControllerTest& t) {
             t.loadList();
             // The outer optional is set and holds a null pointer, meaning no IPv6 server. The
             // state after the choice then differs from the one before, which is why set-up
             // appears twice in this row.
             t.orchestrator->chosenV6 = nullptr;
         },
         {"PerformingSetup a=0 ipv4.rj/ipv6.rj", "PerformingSetup a=0 ipv4.rj/-",
          "PacketTrainInProgress a=0 ipv4.rj/-", "PacketTrainCompleted a=0 ipv4.rj/-",
          "BandwidthInProgress a=0 ipv4.rj/- download", "BandwidthInProgress a=0 ipv4.rj/- upload",
          "FinishingMeasurement a=0 ipv4.rj/-", "Completed a=0 ipv4.rj/-"},
         ""},
        {"a failing latency phase",
         [](ControllerTest& t) {
             t.loadList();
             t.orchestrator->latencyFailure = std::make_exception_ptr(
                 ParallelPhaseError(std::make_exception_ptr(std::runtime_error("v4")), nullptr));
         },
         {"PerformingSetup a=0 ipv4.rj/ipv6.rj", "PacketTrainInProgress a=0 ipv4.rj/ipv6.rj",
          "Error a=0 ipv4.rj/ipv6.rj", "FinishingMeasurement a=0 ipv4.rj/ipv6.rj",
          "Completed a=0 ipv4.rj/ipv6.rj"},
         "Um erro ocorreu durante a medição..."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts the counters at zero again, so the "once" expectations below speak of this row's
        // run alone.
        rebuild();
        row.setup(*this);
        runTask(controller->startMeasure());
        EXPECT_EQ(states, row.expected);
        // A failed run still stores what it gathered and uploads.
        EXPECT_EQ(resultProcessor->saved, 1);
        EXPECT_EQ(resultProcessor->sent, 1);
        EXPECT_FALSE(controller->isMeasurementRunning());
        // Stays empty when no error state was announced, which is what the row with a single
        // family expects.
        std::string message;
        for (const auto& state : kept) {
            if (state.kind() == MeasurementStateKind::measurementError)
                message = state.message;
        }
        EXPECT_EQ(message, row.errorMessage);
    }
}

TEST_F(ControllerTest, AFailureBeforeTheServersAreChosenEndsTheRunAndTheNextOneRuns) {
    using Fault = std::function<void(ControllerTest&, std::exception_ptr)>;
    struct Row {
        const char* name;
        Fault arm;  // a null failure disarms it
    };
    // These three faults strike at different points ahead of the server choice: when the streams
    // are reset, when the clock is read for the context, and when the sampler starts. The outcome
    // has to be the same for each.
    const Row rows[] = {
        {"new live streams",
         [](ControllerTest& t, std::exception_ptr failure) {
             t.orchestrator->resetFailure = failure;
         }},
        {"the run's context",
         [](ControllerTest& t, std::exception_ptr failure) { t.clock.failing = bool(failure); }},
        {"the device sampler",
         [](ControllerTest& t, std::exception_ptr failure) {
             t.contextMetrics->startFailure = failure;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rebuild();
        loadList();
        // Armed only after the list is loaded, so the fault hits the run and not the preparation.
        row.arm(*this, std::make_exception_ptr(std::runtime_error(row.name)));
        test::LogCapture logs;
        EXPECT_NO_THROW(runTask(controller->startMeasure()));
        EXPECT_EQ(states, (std::vector<std::string>{"PerformingSetup a=0 ipv4.rj/ipv6.rj",
                                                    "Error a=0 ipv4.rj/ipv6.rj",
                                                    "FinishingMeasurement a=0 ipv4.rj/ipv6.rj",
                                                    "Completed a=0 ipv4.rj/ipv6.rj"}));
        // A failed EXPECT does not stop the test, so this guard keeps the index below within
        // bounds when fewer states than expected were recorded.
        if (states.size() > 1) {
            EXPECT_EQ(kept[1].message, "Um erro ocorreu durante a medição...");
        }
        const auto lines = logs.linesOf("ControllerProdLogger");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(),
                  "SEVERE Aborting measurement due to error: Untreated exception at startMeasure.");
        EXPECT_FALSE(controller->isMeasurementRunning());
        // The closing calls happen once even where the sampler itself failed to start, so ending a
        // run does not depend on how far it got.
        EXPECT_EQ(contextMetrics->stops, 1);
        EXPECT_EQ(orchestrator->ends, 1);
        // No context reached the set-up of the orchestrator, which proves that the failure came
        // before it.
        EXPECT_EQ(orchestrator->contexts.size(), 0u);

        // The same controller is used again without a rebuild. A complete normal run shows that
        // the failed one left no running flag or other state that would block it.
        row.arm(*this, nullptr);
        controller->notifyUiCompleted();
        states.clear();
        runTask(controller->startMeasure());
        EXPECT_EQ(states, kRun);
    }
}

TEST_F(ControllerTest, AManualChoiceHoldsForOneRunThenTheChoiceIsAutomaticAgain) {
    loadList();
    // One IPv4 server is chosen by hand and takes the place of both families until the run
    // resolves them, hence "ipv4.sp/ipv4.sp" in the next state.
    controller->setLocality(v4b);
    EXPECT_EQ(states, std::vector<std::string>{"Initial a=0 ipv4.sp/ipv4.sp manual"});
    orchestrator->chosenV6 = test::makePeer("ipv6.sp.test", IpFamily::ipv6, "São Paulo");
    runTask(controller->startMeasure());
    ASSERT_EQ(orchestrator->preferred.size(), 1u);
    EXPECT_EQ(orchestrator->preferred[0].first, v4b);
    EXPECT_EQ(orchestrator->preferred[0].second, v4b);
    EXPECT_TRUE(orchestrator->contexts[0]->peerManuallySelected);
    // Position 0 is the manual choice and position 1 the start of set-up with the IPv4 server in
    // both places; position 2 is the state after the servers were chosen, now with a real IPv6
    // one.
    EXPECT_EQ(states.at(2), "PerformingSetup a=0 ipv4.sp/ipv6.sp manual");
    // The manual mark is gone by the completed state, while the servers that were used stay
    // visible.
    EXPECT_EQ(states.back(), "Completed a=0 ipv4.sp/ipv6.sp");

    controller->notifyUiCompleted();
    EXPECT_EQ(states.back(), "Initial a=0 ipv4.sp/ipv6.sp");
    // Without this the fake would go on replacing the IPv6 server; now it passes on whatever the
    // controller prefers. The second run then differs from the first in its context, which is no
    // longer marked as manual.
    orchestrator->chosenV6.reset();
    runTask(controller->startMeasure());
    EXPECT_FALSE(orchestrator->contexts[1]->peerManuallySelected);

    // Ending the manual choice did not change the servers shown. This call does, and brings back
    // the pair selected from the loaded list.
    controller->setAutomaticLocality();
    EXPECT_EQ(states.back(), "Initial a=0 ipv4.rj/ipv6.rj");
}

TEST_F(ControllerTest, ACancelDuringSetUpEndsCancelledWithNothingStored) {
    loadList();
    Gate gate;
    orchestrator->prepareGate = gate;
    auto run = controller->startMeasure();
    // The capture begins once the run is under way, so the exact comparison below sees only the
    // lines caused by the cancel.
    test::LogCapture logs;
    controller->stopMeasurementIfAnyIsRunning();
    EXPECT_EQ(orchestrator->cancels, 1);
    // The set-up itself succeeds here. The cancel takes effect only at a later check, so one more
    // state, the packet train, is announced before the cancelled one.
    gate.set(1);
    runTask(std::move(run));
    EXPECT_EQ(states, (std::vector<std::string>{"PerformingSetup a=0 ipv4.rj/ipv6.rj",
                                                "PacketTrainInProgress a=0 ipv4.rj/ipv6.rj",
                                                "Cancelled a=0 ipv4.rj/ipv6.rj"}));
    EXPECT_EQ(contextMetrics->appends, 0);
    EXPECT_EQ(resultProcessor->saved, 0);
    EXPECT_EQ(resultProcessor->sent, 0);
    // The request is cleared when the run ends; if it stayed set, the next run would find itself
    // cancelled from the start.
    EXPECT_FALSE(orchestrator->cancel);
    EXPECT_FALSE(controller->isMeasurementRunning());
    EXPECT_EQ(logs.linesOf("ControllerProdLogger"),
              (std::vector<std::string>{"INFO * Attempting to cancel measurement in progress.",
                                        "WARNING Aborting measurement due to user cancelation."}));
    EXPECT_EQ(storedStatus(), "error");

    // A cancel, then a failure before the next check: the error, then the cancellation.
    states.clear();
    kept.clear();
    // A new gate is needed: the first one is already open and would not hold the second run.
    Gate second;
    orchestrator->prepareGate = second;
    auto failing = controller->startMeasure();
    controller->stopMeasurementIfAnyIsRunning();
    // The gate ends the wait with this exception, so the failure arrives after the cancel was
    // asked for but from inside the set-up. The error is announced with its own message, yet the
    // run ends as cancelled and not as completed.
    second.fail(std::make_exception_ptr(
        IdentityException("Fetched a null agent identity.", "Sem identidade")));
    runTask(std::move(failing));
    EXPECT_EQ(states, (std::vector<std::string>{"PerformingSetup a=0 ipv4.rj/ipv6.rj",
                                                "Error a=0 ipv4.rj/ipv6.rj",
                                                "Cancelled a=0 ipv4.rj/ipv6.rj"}));
    EXPECT_EQ(kept[1].message, "Sem identidade");
    // The counter covers both runs of this test, since there was no rebuild between them.
    EXPECT_EQ(resultProcessor->saved, 0);
}

TEST_F(ControllerTest, WorkStillWaitingWhenTheControllerGoesEndsWithoutIt) {
    // The program's exit takes the controller down without awaiting a list load or a run.
    Gate list;
    // The gate holds the load, with two notices and a failure still to come. All of these reach a
    // controller that is gone by then, so the callbacks must not touch it.
    orchestrator->listGate = list;
    orchestrator->notices = 2;
    orchestrator->listFailure = std::make_exception_ptr(PeerListException("empty", "vazia"));
    auto load = controller->populateAvailableLocalities();
    controller.reset();
    // The load keeps the orchestrator it waits on; a failure has nobody left to reach.
    const std::weak_ptr<FakeOrchestrator> listed = std::exchange(orchestrator, nullptr);
    states.clear();
    list.set(1);
    EXPECT_NO_THROW(runTask(std::move(load)));
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(listed.expired());

    // A run asked to stop, then left: its services end it, nothing is stored.
    rebuild();
    loadList();
    Gate setup;
    orchestrator->prepareGate = setup;
    auto run = controller->startMeasure();
    // The order matters: the stop request has to reach the orchestrator while the controller still
    // exists. The run then sees the flag after the gate opens and ends itself.
    controller->stopMeasurementIfAnyIsRunning();
    controller.reset();
    states.clear();
    setup.set(1);
    runTask(std::move(run));
    EXPECT_TRUE(states.empty());
    // The closing calls on the services are made even without the controller, so the run has to
    // hold those services itself.
    EXPECT_EQ(orchestrator->ends, 1);
    EXPECT_FALSE(orchestrator->cancel);
    EXPECT_EQ(contextMetrics->stops, 1);
    EXPECT_EQ(resultProcessor->saved, 0);

    // A run left while its metrics are gathered goes no further than that step.
    rebuild();
    loadList();
    Gate metrics;
    contextMetrics->gate = metrics;
    auto finishing = controller->startMeasure();
    // An ASSERT, because destroying the controller at another point of the run would test
    // something else than the metrics step.
    ASSERT_TRUE(test::waitUntil([&] { return contextMetrics->appends == 1; }));
    controller.reset();
    states.clear();
    metrics.set(1);
    runTask(std::move(finishing));
    EXPECT_TRUE(states.empty());
    // Standardizing, saving and sending come after the append; all three counters at zero show
    // that the run stopped right behind it.
    EXPECT_EQ(resultProcessor->standardized, 0);
    EXPECT_EQ(resultProcessor->saved, 0);
    EXPECT_EQ(resultProcessor->sent, 0);
}

TEST_F(ControllerTest, ACancelOutsideTheInProgressStatesDoesNothing) {
    loadList();
    controller->stopMeasurementIfAnyIsRunning();  // in MeasurementInitial
    Gate gate;
    contextMetrics->gate = gate;
    auto run = controller->startMeasure();
    // The append belongs to the finishing phase, so holding it there gives a run that is still
    // going but no longer in an in-progress state.
    ASSERT_TRUE(test::waitUntil([&] { return contextMetrics->appends == 1; }));
    EXPECT_EQ(controller->state().kind(),
              MeasurementStateKind::measurementControllerFinishingMeasurement);
    controller->stopMeasurementIfAnyIsRunning();
    gate.set(1);
    runTask(std::move(run));
    // One count covers both attempts, the one before the run and the one during its finishing
    // phase. The run then goes through its full normal sequence.
    EXPECT_EQ(orchestrator->cancels, 0);
    EXPECT_EQ(states, kRun);
}

TEST_F(ControllerTest, FailingFinishingStepsStillCompleteTheRunAndClearBothFlags) {
    loadList();
    std::ostringstream console;
    // The observer writes into the local stream above, so it is removed again before the test
    // ends; left installed, it would keep a pointer to a destroyed stream.
    installStateObserver(std::make_shared<TavriStateObserver>(&console));
    test::LogCapture logs;
    // Both failures are armed for the first run. The append comes earlier, so its error is the one
    // the context carries and the save is not attempted.
    resultProcessor->saveFailure = std::make_exception_ptr(std::runtime_error("disk full"));
    contextMetrics->failure = std::make_exception_ptr(std::runtime_error("sampler gone"));
    runTask(controller->startMeasure());
    EXPECT_EQ(states.back(), kRun.back());
    EXPECT_EQ(resultProcessor->saved, 0);  // the append failed before it
    // The completed run carries why nothing of it was stored, for the screens to tell.
    ASSERT_TRUE(kept.back().measurementContext);
    EXPECT_EQ(kept.back().measurementContext->saveFailure, "sampler gone");

    // Only the append is repaired. The save failure is still armed, so the second run gets one
    // step further and reports "disk full" instead.
    contextMetrics->failure = nullptr;
    resultProcessor->sendFailure = std::make_exception_ptr(std::runtime_error("no reports table"));
    states.clear();
    kept.clear();
    // This run starts straight from the completed state, without telling the controller that the
    // screens are done, and still gives the full sequence.
    runTask(controller->startMeasure());
    EXPECT_EQ(states, kRun);
    EXPECT_EQ(kept.back().measurementContext->saveFailure, "disk full");
    EXPECT_FALSE(controller->isMeasurementRunning());
    EXPECT_FALSE(orchestrator->shouldCancel());
    installStateObserver(nullptr);
    // One line from each run: the failed append and the failed upload. The failed save, "disk
    // full", is not among them; it is found in the context instead.
    EXPECT_EQ(console.str(), "sampler gone\nno reports table\n");
    const auto lines = logs.linesOf("ControllerProdLogger");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "SEVERE Encountered an error while trying to save measurement to DB."),
              lines.end());
}

TEST_F(ControllerTest, EveryFailureOfARunHasItsMessageAndLogLine) {
    struct Row {
        std::exception_ptr failure;
        std::string message;  // none: no error state
        std::string logLine;
    };
    // All HTTP failures get the same text, so the differing messages and log lines in the rows can
    // come only from the kind.
    auto http = [](HttpErrorKind kind) {
        return std::make_exception_ptr(HttpError(kind, "request to the registry failed"));
    };
    const std::string httpLine = "SEVERE Aborting measurement due to error: HTTP client error (";
    // Several kinds share one user message but each names itself in the log. A failure wrapped by
    // a parallel phase gets the general message even when an HTTP error is inside. The last row
    // throws the cancel exception without any stop request: it logs a cancellation and announces
    // no error.
    const Row rows[] = {
        {std::make_exception_ptr(PeerSelectionException(
             "getFirstAvailablePeer returned a null peer.",
             "Todos os nossos servidores estão indisponíveis no momento. Tente novamente.")),
         "Todos os nossos servidores estão indisponíveis no momento. Tente novamente.",
         "SEVERE Aborting measurement due to error: getFirstAvailablePeer returned a null peer."},
        {http(HttpErrorKind::connectTimeout), "O medidor não recebeu uma resposta do servidor!",
         httpLine + "connectTimeout)"},
        {http(HttpErrorKind::sendTimeout), "O medidor não recebeu uma resposta do servidor!",
         httpLine + "sendTimeout)"},
        {http(HttpErrorKind::receiveTimeout), "O medidor não recebeu uma resposta do servidor!",
         httpLine + "receiveTimeout)"},
        {http(HttpErrorKind::badCertificate),
         "Não foi possível estabelecer uma conexão segura com o servidor.",
         httpLine + "badCertificate)"},
        {http(HttpErrorKind::badResponse), "O servidor respondeu de forma inesperada.",
         httpLine + "badResponse)"},
        {http(HttpErrorKind::cancelled), "Uma requisição de rede foi cancelada...",
         httpLine + "cancelled)"},
        {http(HttpErrorKind::connectionError), "Sem conexão com o servidor de medição.",
         httpLine + "connectionError)"},
        {http(HttpErrorKind::bodyTooLarge), "Um erro desconhecido de rede ocorreu.",
         httpLine + "bodyTooLarge)"},
        {http(HttpErrorKind::unknown), "Um erro desconhecido de rede ocorreu.",
         httpLine + "unknown)"},
        {std::make_exception_ptr(ParallelPhaseError(nullptr, http(HttpErrorKind::cancelled))),
         "Um erro ocorreu durante a medição...",
         "SEVERE Aborting measurement due to error: Untreated exception at startMeasure."},
        {std::make_exception_ptr(std::out_of_range("index")),
         "Um erro ocorreu durante a medição...",
         "SEVERE Aborting measurement due to error: Untreated exception at startMeasure."},
        {CancelMeasurementException::pointer(), "",
         "WARNING Aborting measurement due to user cancelation."},
    };
    // One load serves all the rows. Without a selection the fake would throw its own exception
    // first, and the planted failures would not be reached.
    loadList();
    for (const Row& row : rows) {
        // Created anew for each row, so the first captured line belongs to this run and not to an
        // earlier one.
        test::LogCapture logs;
        states.clear();
        kept.clear();
        orchestrator->prepareFailure = row.failure;
        runTask(controller->startMeasure());
        const auto lines = logs.linesOf("ControllerProdLogger");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), row.logLine);
        // The position of the error state is not fixed here; the search also lets the cancel row
        // prove that there is none.
        const auto error = std::find_if(kept.begin(), kept.end(), [](const auto& state) {
            return state.kind() == MeasurementStateKind::measurementError;
        });
        if (row.message.empty()) {
            EXPECT_EQ(error, kept.end()) << row.logLine;
        } else {
            ASSERT_NE(error, kept.end()) << row.logLine;
            EXPECT_EQ(error->message, row.message);
            EXPECT_EQ(error->direction, Direction::initial);
            // The error state carries no run context, so a reader of the state has to expect null
            // there.
            EXPECT_EQ(error->measurementContext, nullptr);
        }
        // Even the cancel row ends as completed: the exception alone does not make a run
        // cancelled, since the orchestrator's cancel flag was never set.
        EXPECT_EQ(states.back(), "Completed a=0 ipv4.rj/ipv6.rj");
    }
}

TEST_F(ControllerTest, TheLiveStreamsAreTheOrchestratorsCurrentOnes) {
    int seen = 0;
    // This listener is attached to the stream that the orchestrator has at this moment, and the
    // subscription does not move when the stream is replaced.
    auto early = controller->packetTrainStream().listen([&](const TestPacket&) { ++seen; });
    orchestrator->packets = ReplayStream<TestPacket>();
    // The packet goes into the new stream, so the first listener does not see it and the count
    // stays at 0.
    orchestrator->packets.add(TestPacket{});
    EXPECT_EQ(seen, 0);
    // The controller asks the orchestrator again and gets the new stream, which replays the packet
    // already in it: the count is 1 although nothing was added after listening.
    auto late = controller->packetTrainStream().listen([&](const TestPacket&) { ++seen; });
    EXPECT_EQ(seen, 1);
    orchestrator->bandwidth.add(InstantBandwidthMeasure{});
    // Here the value is added before the controller is asked for the stream, and latest still
    // finds it without any listener.
    EXPECT_TRUE(controller->bandwidthStream().latest());
}

}  // namespace
}  // namespace tavri
