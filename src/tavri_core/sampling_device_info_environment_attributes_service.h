// tavri_core/sampling_device_info_environment_attributes_service: samples the device's Wi-Fi
// network (and the processor and memory readings, where the platform has them) every 100 ms
// while a run lasts, for the run's periodic context result.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <QTimer>

#include "fetch_device_information/fetch_device_information.h"
#include "tavri_common/clock.h"
#include "tavri_expert_mode/network_info_service.h"
#include "tavri_lmap_report/lmap_results.h"

namespace tavri {

// Runs on the UI event loop. A tick does not wait for the one before: when the readings are
// slow, ticks overlap, and each sample takes its sequence number when its readings are done.
class SamplingDeviceInfoEnvironmentAttributesService {
  public:
    static constexpr std::chrono::milliseconds defaultPeriod{100};

    // The installed platform's network and device information (installPlatform) when none
    // are given; the clock outlives the service and its ticks.
    explicit SamplingDeviceInfoEnvironmentAttributesService(
        std::shared_ptr<NetworkInfoService> networkInfo = nullptr,
        std::shared_ptr<FetchDeviceInformation> device = nullptr,
        std::chrono::milliseconds period = defaultPeriod, const Clock& clock = Clock::system());
    ~SamplingDeviceInfoEnvironmentAttributesService();
    SamplingDeviceInfoEnvironmentAttributesService(
        const SamplingDeviceInfoEnvironmentAttributesService&) = delete;
    SamplingDeviceInfoEnvironmentAttributesService& operator=(
        const SamplingDeviceInfoEnvironmentAttributesService&) = delete;

    // Starts a run with a new, empty result: the result handed out for an earlier run is
    // never touched again, and a tick of an earlier run still in flight is dropped.
    void startSampling();
    // Stops the timer; ticks in flight still complete into the run's result.
    void cancelSampling();
    bool isSampling() const { return timer_ != nullptr; }
    // The run's result with its end time set to now. From then on no tick adds to it.
    std::shared_ptr<DeviceInfoEnvironmentAttributesResult> generateLMAPContextMetrics();

    // "2024-05-01 12:30:00.000Z": the UTC time with a blank between date and time.
    static std::string sampleStartTime(int64_t epochMicros);

  private:
    struct Run;
    struct Sources;

    std::shared_ptr<Sources> sources_;
    std::chrono::milliseconds period_;
    std::shared_ptr<Run> run_;
    std::unique_ptr<QTimer> timer_;
};

}  // namespace tavri
