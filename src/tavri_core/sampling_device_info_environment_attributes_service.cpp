/*
 * Takes one sample of the device per timer tick and gathers a run's samples in one shared result.
 * startSampling makes a new Run and a timer; each timeout starts a tick coroutine, which waits for
 * the readings in turn and then appends its sample. Ticks hold the run and the sources by shared
 * pointer, not the service, so they can finish after a restart. generateLMAPContextMetrics closes
 * the run to later samples and hands its result out.
 */
#include "tavri_core/sampling_device_info_environment_attributes_service.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "tavri_common/context_records.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_core/platform_parts.h"
#include "tavri_database/date_time.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("SamplingDeviceInfoEnvironmentAttributesService");
}

std::shared_ptr<DeviceInfoEnvironmentAttributesResult> newResult() {
    return std::make_shared<DeviceInfoEnvironmentAttributesResult>(
        DeviceInfoEnvironmentAttributesResult::runColumns(), std::vector<Json>{},
        std::vector<std::string>{});
}

// No reading at all stays absent, while one missing value inside a reading becomes "-", so that
// the other values keep their positions: a list of three with the second missing still gives three
// texts.
std::optional<std::vector<std::string>> cpuLoadTexts(
    const std::optional<std::vector<std::optional<double>>>& reading) {
    if (!reading)
        return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& value : *reading)
        texts.push_back(value ? number::shortestReal(*value) : "-");
    return texts;
}

}  // namespace

struct SamplingDeviceInfoEnvironmentAttributesService::Sources {
    std::shared_ptr<NetworkInfoService> networkInfo;
    std::shared_ptr<FetchDeviceInformation> device;
    const Clock* clock;
};

// One run's samples. The ticks of a run hold it, so a tick that ends after a restart adds to
// its own run, never to the next one.
struct SamplingDeviceInfoEnvironmentAttributesService::Run {
    std::shared_ptr<DeviceInfoEnvironmentAttributesResult> result = newResult();
    int64_t nextSequence = 0;
    // Set once the result has been given to a caller; a tick that finds it set drops its sample.
    bool handedOut = false;

    // Nobody awaits this task, so it must catch every failure itself. The first three readings are
    // needed for a sample: if one throws, the tick logs a warning and adds nothing.
    static QCoro::Task<void> tick(std::shared_ptr<Run> run, std::shared_ptr<Sources> sources) {
        try {
            const Clock& clock = *sources->clock;
            DeviceInfoEnvironmentAttributes sample;
            sample.sampleStartTime = sampleStartTime(clock.epochMicros());
            Stopwatch stopwatch(clock);
            // The returned value is not used, only how long the reading took; the network's names
            // are read separately below.
            co_await sources->device->getWifiInfo();
            sample.wifiReadingDuration = stopwatch.elapsedMicros();
            stopwatch.restart();
            const auto cpu = co_await sources->device->getProcessorUsageInfo();
            sample.cpuReadingDuration = stopwatch.elapsedMicros();
            stopwatch.restart();
            co_await sources->device->getMemoryInfo();
            sample.memoryReadingDuration = stopwatch.elapsedMicros();
            sample.cpuLoad = cpuLoadTexts(cpu);
            try {
                sample.wifiSsid = co_await sources->networkInfo->getWifiName();
                sample.wifiBssid = co_await sources->networkInfo->getWifiBSSID();
            } catch (...) {
                // The name failed, or the BSSID did: what is missing stays absent.
            }
            // Checked after the last wait, since the result can be handed out during any of them.
            // Nothing suspends between here and the append, so on the event loop the two cannot be
            // separated.
            if (run->handedOut)
                co_return;
            // Numbers follow the order of completion and match the positions in the list. If a
            // tick started at 100 ms ends at 350 ms and one started at 200 ms ends at 280 ms, the
            // later one gets 0 and the earlier one 1. A failed or dropped tick uses up no number.
            sample.sequence = run->nextSequence++;
            run->result->values.push_back(std::move(sample));
        } catch (...) {
            logger().warning("Unable to sample the device's environment.",
                             std::current_exception());
        }
    }
};

SamplingDeviceInfoEnvironmentAttributesService::SamplingDeviceInfoEnvironmentAttributesService(
    std::shared_ptr<NetworkInfoService> networkInfo, std::shared_ptr<FetchDeviceInformation> device,
    std::chrono::milliseconds period, const Clock& clock)
    : sources_(std::make_shared<Sources>(Sources{
          .networkInfo = networkInfo ? std::move(networkInfo) : installedPlatform().networkInfo,
          .device = device ? std::move(device) : installedPlatform().deviceInformation(),
          .clock = &clock,
      })),
      period_(period),
      run_(std::make_shared<Run>()) {}

SamplingDeviceInfoEnvironmentAttributesService::~SamplingDeviceInfoEnvironmentAttributesService() =
    default;

void SamplingDeviceInfoEnvironmentAttributesService::startSampling() {
    cancelSampling();
    run_ = std::make_shared<Run>();
    run_->result->startMs = sources_->clock->epochMillis();
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(period_);
    // The lambda copies the pointers, so a tick stays with this run even when run_ is replaced.
    // The run must therefore be in place before this line.
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(),
                     [run = run_, sources = sources_] { Run::tick(run, sources); });
    timer_->start();
}

void SamplingDeviceInfoEnvironmentAttributesService::cancelSampling() {
    timer_.reset();
}

std::shared_ptr<DeviceInfoEnvironmentAttributesResult>
SamplingDeviceInfoEnvironmentAttributesService::generateLMAPContextMetrics() {
    // This does not stop the timer: until cancelSampling is called, ticks go on reading and drop
    // what they read. A second call returns the same object with a later end time.
    run_->handedOut = true;
    run_->result->endMs = sources_->clock->epochMillis();
    return run_->result;
}

std::string SamplingDeviceInfoEnvironmentAttributesService::sampleStartTime(int64_t epochMicros) {
    std::string text = DateTime::utc(epochMicros).toIsoString();
    const auto separator = text.find('T');
    if (separator != std::string::npos)
        text[separator] = ' ';
    return text;
}

}  // namespace tavri
