/*
 * Drives the environment sampler and the service that appends context results to a measurement,
 * both over fake platforms. A sampler tick asks the fake network for the Wi-Fi name, and holding
 * those answers back lets ticks overlap or outlive their run. Tests start sampling, wait on the
 * fake's counters, cancel, and then read the result. The service tests run appendContextMetrics
 * and judge it by the kinds and order of the results and by the captured log. The core application
 * must exist before sampling starts.
 */
#include "tavri_core/context_metrics_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "context_fakes.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/wait_until.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using test::FakeBatteryPlatform;
using test::FakeDeviceInfoPlatform;
using test::FakeLocationPlatform;
using test::FakeNetworkInfo;
using test::runTask;
using test::waitUntil;
using Sampler = SamplingDeviceInfoEnvironmentAttributesService;

std::shared_ptr<FetchDeviceInformation> fakeDevice(
    std::shared_ptr<FakeDeviceInfoPlatform> platform = std::make_shared<FakeDeviceInfoPlatform>()) {
    return std::make_shared<FetchDeviceInformation>(std::move(platform),
                                                    std::make_shared<FakeBatteryPlatform>());
}

std::vector<int64_t> sequencesOf(const DeviceInfoEnvironmentAttributesResult& result) {
    std::vector<int64_t> sequences;
    // A missing sequence becomes -1, which equals no index, so an unnumbered sample fails the
    // comparison. Each entry of values must be present, as it is dereferenced here.
    for (const auto& sample : result.values)
        sequences.push_back(sample->sequence.value_or(-1));
    return sequences;
}

class SamplerTest : public ::testing::Test {
  protected:
    void SetUp() override { test::ensureCoreApplication(); }
    void TearDown() override {
        // Order matters: cancelling first stops new ticks from asking for names, releasing then
        // answers the ticks still waiting, and settling gives them time to finish while the
        // sampler and the fakes still exist.
        sampler_.cancelSampling();
        info_->release();
        test::settle(30ms);
    }

    // Declared before sampler_, whose initialiser copies this pointer; members are initialised in
    // the order of their declaration.
    std::shared_ptr<FakeNetworkInfo> info_ = std::make_shared<FakeNetworkInfo>();
    Sampler sampler_{info_, fakeDevice(), 5ms};
};

TEST_F(SamplerTest, OverlappingTicksTakeTheirSequenceInTheOrderTheyComplete) {
    info_->holdNames = true;
    sampler_.startSampling();
    // Three held requests are the minimum, because the release below names the indexes 0 to 2 and
    // looks them up with at(), which throws on a missing one.
    ASSERT_TRUE(waitUntil([&] { return info_->heldNames.size() >= 3; }));
    // Cancelling before the count keeps a further tick from adding a request between the count and
    // the release. The held ticks must still reach the result, whose size is compared with that
    // count.
    sampler_.cancelSampling();
    const std::size_t held = info_->heldNames.size();
    // Request 2 is answered first, then 0, then 1, and the later ones in their own order. The
    // sample named held-2 must therefore get sequence 0, although its tick started third.
    info_->release({2, 0, 1});
    test::settle(30ms);

    const auto result = sampler_.generateLMAPContextMetrics();
    ASSERT_EQ(result->values.size(), held);
    for (std::size_t index = 0; index < held; ++index)
        EXPECT_EQ(result->values[index]->sequence, static_cast<int64_t>(index));
    EXPECT_EQ(result->values[0]->wifiSsid, "held-2");
    EXPECT_EQ(result->values[1]->wifiSsid, "held-0");
    EXPECT_EQ(result->values[2]->wifiSsid, "held-1");
    // Only names are held back; the BSSID is answered at once with the fake's fixed value.
    EXPECT_EQ(result->values[0]->wifiBssid, "02:00:00:00:00:01");
}

TEST_F(SamplerTest, AFailingWifiNameLeavesNameAndBssidAbsent) {
    info_->failName = true;
    sampler_.startSampling();
    ASSERT_TRUE(waitUntil([&] { return info_->nameCalls >= 1; }));
    sampler_.cancelSampling();
    const auto result = sampler_.generateLMAPContextMetrics();
    const auto& sample = *result->values[0];
    // The failure costs the sample its Wi-Fi identity only: it is still recorded and takes the
    // first number.
    EXPECT_EQ(sample.sequence, 0);
    EXPECT_FALSE(sample.wifiSsid);
    EXPECT_FALSE(sample.wifiBssid);
    // The BSSID is not even asked for once the name has failed, which is why both are absent
    // although the fake has a BSSID to give.
    EXPECT_EQ(info_->bssidCalls, 0);
    // The adapter's readings give nothing here; their durations are still taken.
    EXPECT_TRUE(sample.wifiReadingDuration && sample.cpuReadingDuration &&
                sample.memoryReadingDuration);
    EXPECT_FALSE(sample.wifiStandard);
    EXPECT_FALSE(sample.cpuLoad);
    EXPECT_FALSE(sample.memoryTotalSystemCapacity);
}

TEST(SampleStartTime, IsTheUtcTimeWithABlankBeforeTheTime) {
    // The argument is in microseconds since the epoch. The fraction has three digits when nothing
    // is left below the millisecond, as with 123'000, and six otherwise, as with 123'456.
    EXPECT_EQ(Sampler::sampleStartTime(1'700'000'000'123'000), "2023-11-14 22:13:20.123Z");
    EXPECT_EQ(Sampler::sampleStartTime(1'700'000'000'123'456), "2023-11-14 22:13:20.123456Z");

    test::ensureCoreApplication();
    // The clock stands still, so one instant of 1'700'000'000'250'000 microseconds must appear as
    // the sample's text ending in .250Z and as the same millisecond value for both start and end.
    const FakeClock clock(1'700'000'000'250'000);
    auto info = std::make_shared<FakeNetworkInfo>();
    Sampler sampler(info, fakeDevice(), 5ms, clock);
    sampler.startSampling();
    ASSERT_TRUE(waitUntil([&] { return info->nameCalls >= 1; }));
    sampler.cancelSampling();
    const auto result = sampler.generateLMAPContextMetrics();
    EXPECT_EQ(result->values[0]->sampleStartTime, "2023-11-14 22:13:20.250Z");
    EXPECT_EQ(result->startMs, 1'700'000'000'250);
    EXPECT_EQ(result->endMs, 1'700'000'000'250);
    EXPECT_EQ(result->column, DeviceInfoEnvironmentAttributesResult::runColumns());
    EXPECT_TRUE(result->options.empty());
    EXPECT_TRUE(result->role.empty());
}

TEST_F(SamplerTest, ASecondRunStartsAfreshAndLeavesTheFirstRunsResultAlone) {
    sampler_.startSampling();
    // At least two names are requested before any is held, so the first run has ordinary ticks as
    // well as the one left waiting.
    ASSERT_TRUE(waitUntil([&] { return info_->nameCalls >= 2; }));
    // A tick of the first run still in flight when the second run starts.
    info_->holdNames = true;
    ASSERT_TRUE(waitUntil([&] { return !info_->heldNames.empty(); }));
    sampler_.cancelSampling();
    const auto first = sampler_.generateLMAPContextMetrics();
    // A copy of the samples, not of the pointer: if a late tick changed the first result,
    // comparing that result with itself would not show it.
    const std::vector<std::optional<DeviceInfoEnvironmentAttributes>> firstValues = first->values;

    info_->holdNames = false;
    // The fake's counter runs on across both runs, so the wait below needs this starting point to
    // count requests made since.
    const int namesBefore = info_->nameCalls;
    sampler_.startSampling();
    // Released only after the second run has started, so that the first run's waiting tick
    // completes at the moment when it could slip into the new result.
    info_->release();
    ASSERT_TRUE(waitUntil([&] { return info_->nameCalls >= namesBefore + 2; }));
    sampler_.cancelSampling();
    const auto second = sampler_.generateLMAPContextMetrics();

    EXPECT_NE(first, second);
    EXPECT_EQ(first->values, firstValues);
    EXPECT_EQ(sequencesOf(*first).front(), 0);
    // The second run has to count from 0 without a gap, so the late tick may neither add a sample
    // nor use up a number.
    const std::vector<int64_t> sequences = sequencesOf(*second);
    for (std::size_t index = 0; index < sequences.size(); ++index)
        EXPECT_EQ(sequences[index], static_cast<int64_t>(index));
    for (const auto& sample : second->values)
        EXPECT_EQ(sample->wifiSsid, "lab-wifi");  // no held answer of the first run
}

// ---------------------------------------------------------------------------------------

class AppendContextMetrics : public ::testing::Test {
  protected:
    void SetUp() override { test::ensureCoreApplication(); }

    // Builds a new sampler and service over the fixture's fakes, so flags set on those fakes apply
    // to each service made. The service reaches back into the fixture through the pointer to
    // location_ and the captured this, and must not outlive it.
    ContextMetricsService makeService() {
        info_->gateway = "192.168.1.1";
        auto sampler = std::make_shared<Sampler>(info_, fakeDevice(), 5ms);
        return ContextMetricsService(ContextMetricsParts{
            .networkInfo = info_,
            .sampler = sampler,
            .geolocation = std::make_shared<GeolocationService>(&location_, 50ms),
            .staticInfo =
                std::make_shared<DeviceInfoStaticEnvironmentAttributesService>(fakeDevice(device_)),
            .diagnostic = [this](std::optional<std::string> gateway)
                -> QCoro::Task<std::shared_ptr<NetworkDiagnosticResult>> {
                gateways_.push_back(gateway);
                // The lambda is a coroutine, so this exception is kept in its task and surfaces
                // where the task is awaited. The flag is read when the diagnostic runs, after the
                // gateway has been recorded.
                if (failDiagnostic_)
                    throw std::runtime_error("the diagnostic broke");
                co_return std::make_shared<NetworkDiagnosticResult>();
            },
        });
    }

    // The kinds of the context's results, in order.
    static std::vector<std::string> kindsOf(const MeasurementContext& context) {
        std::vector<std::string> kinds;
        // A result of no known kind is listed as "other" instead of being skipped, so an
        // unexpected entry breaks the comparison with the expected list.
        for (const auto& result : *context.results) {
            if (std::dynamic_pointer_cast<NetworkDiagnosticResult>(result))
                kinds.push_back("diagnostic");
            else if (std::dynamic_pointer_cast<GeolocationResult>(result))
                kinds.push_back("geolocation");
            else if (std::dynamic_pointer_cast<DeviceInfoStaticEnvironmentAttributesResult>(result))
                kinds.push_back("static");
            else if (std::dynamic_pointer_cast<DeviceInfoEnvironmentAttributesResult>(result))
                kinds.push_back("sampled");
            else
                kinds.push_back("other");
        }
        return kinds;
    }

    std::shared_ptr<FakeNetworkInfo> info_ = std::make_shared<FakeNetworkInfo>();
    // Kept as a member beside location_ so that tests can change the platform's answers after the
    // service has been built; it has to be declared first because location_ is constructed from
    // it.
    std::shared_ptr<FakeLocationPlatform> platform_ = std::make_shared<FakeLocationPlatform>();
    LocationService location_{platform_};
    std::shared_ptr<FakeDeviceInfoPlatform> device_ = std::make_shared<FakeDeviceInfoPlatform>();
    std::vector<std::optional<std::string>> gateways_;
    bool failDiagnostic_ = false;
};

TEST_F(AppendContextMetrics, AppendsTheFourResultsInOrderWithTheGatewayInTheDiagnostic) {
    // Installed before the service is made, so that lines logged during initialize count as well;
    // a run without failures must log none.
    test::LogCapture log;
    ContextMetricsService service = makeService();
    auto context = std::make_shared<MeasurementContext>(false);
    service.initialize();
    ASSERT_TRUE(waitUntil([&] { return service.sampler().isSampling(); }));  // started at once
    // Leaves time for several 5 ms ticks to complete, since the sampled result is later required
    // to hold samples.
    test::settle(30ms);
    service.onMeasurementEnd();
    EXPECT_FALSE(service.sampler().isSampling());

    runTask(service.appendContextMetrics(context));
    EXPECT_EQ(kindsOf(*context),
              (std::vector<std::string>{"diagnostic", "geolocation", "static", "sampled"}));
    EXPECT_EQ(gateways_, std::vector<std::optional<std::string>>{"192.168.1.1"});
    const auto geolocation = std::dynamic_pointer_cast<GeolocationResult>(context->results->at(1));
    EXPECT_EQ(geolocation->status, Status::ok);
    const auto device = std::dynamic_pointer_cast<DeviceInfoStaticEnvironmentAttributesResult>(
        context->results->at(2));
    ASSERT_EQ(device->values.size(), 1u);
    // The model, system name and release come from FakeDeviceInfoPlatform, and 87 and false from
    // FakeBatteryPlatform. The initialiser is positional, so a reordering of the struct's fields
    // must be followed here.
    EXPECT_EQ(device->values[0],
              (DeviceInfoStaticEnvironmentAttributes{"-", "Lab Machine", std::nullopt,
                                                     "Debian GNU/Linux 12", "12", 87, false}));
    EXPECT_EQ(device->eventMs, 0);
    const auto sampled =
        std::dynamic_pointer_cast<DeviceInfoEnvironmentAttributesResult>(context->results->at(3));
    EXPECT_FALSE(sampled->values.empty());
    EXPECT_GE(sampled->endMs, sampled->startMs);
    EXPECT_TRUE(log.linesOf("ContextMetricsService").empty());
}

TEST_F(AppendContextMetrics, AStepThatFailsAloneIsLoggedAndLeftOut) {
    struct Row {
        std::string step;
        std::string line;
        std::vector<std::string> kinds;
    };
    const std::vector<Row> rows{
        {"diagnostic",
         "SEVERE Unable to perform network diagnostic routine.",
         {"geolocation", "static", "sampled"}},
        {"geolocation",
         "SEVERE Error while generating geolocation context metrics.",
         {"diagnostic", "static", "sampled"}},
        {"static",
         "SEVERE Error while generating device static info context metrics.",
         {"diagnostic", "geolocation", "sampled"}},
    };
    for (const Row& row : rows) {
        // The fakes are shared by all rows, so each pass sets all three switches again; otherwise
        // the failure of the row before would still be in force.
        failDiagnostic_ = row.step == "diagnostic";
        // It has to be a logic_error: GeolocationService turns the location failures it knows into
        // an error result, which would be appended as usual, and lets a programming error through
        // to the step under test.
        platform_->positionFailure = row.step == "geolocation"
                                         ? std::make_exception_ptr(std::logic_error("a bug"))
                                         : nullptr;
        device_->fail = row.step == "static";
        test::LogCapture log;
        ContextMetricsService service = makeService();
        auto context = std::make_shared<MeasurementContext>(false);
        // initialize is not called here, yet each row expects "sampled", so that result must be
        // appended whether or not sampling was started through it.
        runTask(service.appendContextMetrics(context));
        EXPECT_EQ(kindsOf(*context), row.kinds) << row.step;
        EXPECT_EQ(log.linesOf("ContextMetricsService"), std::vector<std::string>{row.line})
            << row.step;
        const auto records = log.recordsOf("ContextMetricsService");
        // Guards the index below, and stops the test if the step logged twice or not at all.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records[0].error.has_value());
    }
}

}  // namespace
}  // namespace tavri
