/*
 * Holds the one measurement implementation that the program uses and forwards calls to it. Until
 * setInstance() installs another, a default object is in place whose operations all fail with
 * std::logic_error. TavriMeasurementImpl looks the instance up anew for each call, so a
 * replacement takes effect from the next call on. The pointer is read and replaced without a lock.
 */
#include "tavri_measurement_platform_interface/tavri_measurement_platform.h"

#include <stdexcept>
#include <string>

namespace tavri {
namespace {

// What the seam holds before an implementation is installed.
class DefaultMeasurementPlatform final : public TavriMeasurementPlatform {};

// Returns the pointer by reference, so that setInstance() can replace it in place.
std::shared_ptr<TavriMeasurementPlatform>& installed() {
    // Never destroyed: the desktop implementation holds test controllers, whose
    // destruction joins workers and hands work to the event loop, which is gone
    // by the time static objects are.
    static auto* instance = new std::shared_ptr<TavriMeasurementPlatform>(
        std::make_shared<DefaultMeasurementPlatform>());
    return *instance;
}

[[noreturn]] void notImplemented(const char* operation) {
    throw std::logic_error(std::string(operation) + "() has not been implemented.");
}

}  // namespace

TavriMeasurementPlatform::TavriMeasurementPlatform(const void* token) : token_(token) {}

const void* TavriMeasurementPlatform::registrationToken() {
    // Only the address matters: it is the same for the whole run and no other live object shares
    // it.
    static const char token = 0;
    return &token;
}

std::shared_ptr<TavriMeasurementPlatform> TavriMeasurementPlatform::instance() {
    return installed();
}

void TavriMeasurementPlatform::setInstance(
    std::shared_ptr<TavriMeasurementPlatform> implementation) {
    // Null is tested first, as the token is read through the pointer. On a throw the installed
    // implementation stays.
    if (!implementation || implementation->token_ != registrationToken()) {
        throw std::logic_error(
            "The measurement platform implementation was not registered with the platform's "
            "token.");
    }
    installed() = std::move(implementation);
}

QCoro::Task<DnsMeasurementResult> TavriMeasurementPlatform::runDnsMeasurement(LatencyPhaseSignal) {
    notImplemented("runDnsMeasurement");
    // Never reached, but the co_return makes this a coroutine: the exception is kept in the task
    // and thrown when it is awaited, not at the call.
    co_return DnsMeasurementResult{};
}

QCoro::Task<BandwidthMeasurementResult> TavriMeasurementPlatform::runBandwidthMeasurement(
    MeasurementPeer, IpFamily, Identity) {
    notImplemented("runBandwidthMeasurement");
    co_return BandwidthMeasurementResult{};
}

QCoro::Task<PacketTrainMeasurementResult> TavriMeasurementPlatform::runPacketTrainMeasurement(
    MeasurementPeer, IpFamily, bool, std::optional<std::chrono::milliseconds>) {
    notImplemented("runPacketTrainMeasurement");
    co_return PacketTrainMeasurementResult{};
}

void TavriMeasurementPlatform::stopAllMeasurements() {
    // No coroutine here, so this one throws straight at the caller.
    notImplemented("stopAllMeasurements");
}

QCoro::Task<DnsMeasurementResult> TavriMeasurementImpl::runDnsMeasurement(
    LatencyPhaseSignal signal) const {
    // The local shared pointer keeps this implementation alive until the co_await is over, even if
    // setInstance() replaces it meanwhile.
    auto platform = TavriMeasurementPlatform::instance();
    DnsMeasurementResult result = co_await platform->runDnsMeasurement(std::move(signal));
    co_return result;
}

QCoro::Task<BandwidthMeasurementResult> TavriMeasurementImpl::runBandwidthMeasurement(
    MeasurementPeer peer, IpFamily family, Identity identity) const {
    auto platform = TavriMeasurementPlatform::instance();
    BandwidthMeasurementResult result =
        co_await platform->runBandwidthMeasurement(std::move(peer), family, std::move(identity));
    co_return result;
}

QCoro::Task<PacketTrainMeasurementResult> TavriMeasurementImpl::runPacketTrainMeasurement(
    MeasurementPeer peer, IpFamily family, bool isUnderLoad,
    std::optional<std::chrono::milliseconds> measurementDuration) const {
    auto platform = TavriMeasurementPlatform::instance();
    PacketTrainMeasurementResult result = co_await platform->runPacketTrainMeasurement(
        std::move(peer), family, isUnderLoad, measurementDuration);
    co_return result;
}

void TavriMeasurementImpl::stopAllMeasurements() const {
    TavriMeasurementPlatform::instance()->stopAllMeasurements();
}

}  // namespace tavri
