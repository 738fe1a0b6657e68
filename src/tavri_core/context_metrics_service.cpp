/*
 * Gathers the circumstances of a run and appends them to its results. The constructor fills each
 * part the caller left empty; initialize and onMeasurementEnd bracket the device sampling, and
 * appendContextMetrics then collects the four parts one after another. Each part has its own try
 * block, so a failure costs that part only. The sampler is the state shared by these calls.
 */
#include "tavri_core/context_metrics_service.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "tavri_common/logging.h"
#include "tavri_core/platform_parts.h"
#include "tavri_network_diagnostic/diagnostic_settings.h"
#include "tavri_network_diagnostic/network_diagnostic.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("ContextMetricsService");
}

NetworkDiagnosticRoutine settingsDiagnostic() {
    // The settings are read once, when the routine is made; later calls reuse the same controller,
    // so a changed setting does not reach an existing routine.
    auto controller = std::make_shared<const diagnostic::NetworkDiagnosticController>(
        diagnostic::DiagnosticSettings::fromEnvironment());
    // The controller lives in the routine, which every caller copies for the length of its call.
    return [controller](std::optional<std::string> gatewayAddress) {
        return controller->performNetworkDiagnostic(std::move(gatewayAddress));
    };
}

}  // namespace

// Members are initialised in declaration order, so networkInfo_ is ready when the default sampler
// is built over it. The sampler must use the member, because parts.networkInfo has been moved from
// by then.
ContextMetricsService::ContextMetricsService(ContextMetricsParts parts)
    : networkInfo_(parts.networkInfo ? std::move(parts.networkInfo)
                                     : installedPlatform().networkInfo),
      sampler_(parts.sampler ? std::move(parts.sampler)
                             : std::make_shared<SamplingDeviceInfoEnvironmentAttributesService>(
                                   networkInfo_)),
      geolocation_(parts.geolocation ? std::move(parts.geolocation)
                                     : std::make_shared<GeolocationService>()),
      staticInfo_(parts.staticInfo
                      ? std::move(parts.staticInfo)
                      : std::make_shared<DeviceInfoStaticEnvironmentAttributesService>()),
      diagnostic_(parts.diagnostic ? std::move(parts.diagnostic) : settingsDiagnostic()) {}

void ContextMetricsService::initialize() {
    sampler_->startSampling();
}

// appendContextMetrics does not stop the sampling itself, so this call is what ends it.
void ContextMetricsService::onMeasurementEnd() {
    sampler_->cancelSampling();
}

QCoro::Task<void> ContextMetricsService::appendContextMetrics(MeasurementContextPtr context) {
    // Copies: the parts stay alive for the whole call.
    const auto networkInfo = networkInfo_;
    const auto sampler = sampler_;
    const auto geolocation = geolocation_;
    const auto staticInfo = staticInfo_;
    const NetworkDiagnosticRoutine diagnostic = diagnostic_;
    LmapResultList& results = *context->results;

    try {
        // The gateway lookup shares the try block with the diagnostic: a lookup that throws skips
        // the diagnostic, while one that finds no address still runs it with an empty optional.
        const std::optional<std::string> gateway = co_await networkInfo->getWifiGatewayIP();
        std::shared_ptr<NetworkDiagnosticResult> result = co_await diagnostic(gateway);
        // Turns a null result into an ordinary failure of this part, so that no null pointer
        // enters the list.
        if (!result)
            throw std::runtime_error("the diagnostic gave no result");
        results.push_back(std::move(result));
    } catch (...) {
        logger().severe("Unable to perform network diagnostic routine.", std::current_exception());
    }

    try {
        std::shared_ptr<GeolocationResult> result = GeolocationService::makeResult();
        // The result is filled in place and appended only after the observation returns, so one
        // that throws leaves no half-filled entry behind.
        co_await geolocation->observeGeolocation(result);
        results.push_back(std::move(result));
    } catch (...) {
        logger().severe("Error while generating geolocation context metrics.",
                        std::current_exception());
    }

    try {
        results.push_back(co_await staticInfo->generateLMAPContextMetrics());
    } catch (...) {
        logger().severe("Error while generating device static info context metrics.",
                        std::current_exception());
    }

    try {
        results.push_back(sampler->generateLMAPContextMetrics());
    } catch (...) {
        logger().severe("Error while generating device sampled info context metrics.",
                        std::current_exception());
    }
}

}  // namespace tavri
