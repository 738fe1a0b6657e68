// Fakes of the platform parts behind the context metrics: the location platform (shared,
// in support/), the network information (whose Wi-Fi names can be held back) and the
// device information.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fetch_device_information/fetch_device_information.h"
#include "support/fake_location.h"
#include "tavri_common/async/replay_stream.h"
#include "tavri_expert_mode/network_info_service.h"

namespace tavri::test {

class FakeNetworkInfo final : public NetworkInfoService {
  public:
    std::optional<std::string> name = "lab-wifi";
    std::optional<std::string> bssid = "02:00:00:00:00:01";
    std::optional<std::string> gateway;
    bool failName = false;
    int nameCalls = 0;
    // While set, every name request waits for its answer in `heldNames`.
    bool holdNames = false;
    std::vector<AsyncResult<std::optional<std::string>>> heldNames;
    int bssidCalls = 0;

    QCoro::Task<std::optional<std::string>> getWifiName() override {
        ++nameCalls;
        if (holdNames) {
            AsyncResult<std::optional<std::string>> answer;
            heldNames.push_back(answer);
            std::optional<std::string> held = co_await answer;
            co_return held;
        }
        if (failName)
            throw std::runtime_error("no network information");
        std::optional<std::string> copy = name;  // co_return would move from the member
        co_return copy;
    }
    // Answers every held request with its own name, in the order given (indexes into
    // `heldNames`), then the rest in order.
    void release(const std::vector<std::size_t>& order = {}) {
        for (std::size_t index : order)
            heldNames.at(index).set("held-" + std::to_string(index));
        for (std::size_t index = 0; index < heldNames.size(); ++index)
            heldNames[index].set("held-" + std::to_string(index));
    }

    QCoro::Task<std::optional<std::string>> getWifiBSSID() override {
        ++bssidCalls;
        std::optional<std::string> copy = bssid;
        co_return copy;
    }
    QCoro::Task<std::optional<std::string>> getWifiGatewayIP() override {
        std::optional<std::string> copy = gateway;
        co_return copy;
    }
};

class FakeDeviceInfoPlatform final : public DeviceInfoPlatform {
  public:
    bool fail = false;
    QCoro::Task<DeviceRecord> deviceInfo() override {
        if (fail)
            throw std::runtime_error("no device information");
        DeviceRecord record;
        record.data = Json{
            {"prettyName", "Debian GNU/Linux 12"}, {"osRelease", "12"}, {"model", "Lab Machine"}};
        co_return record;
    }
};

class FakeBatteryPlatform final : public BatteryPlatform {
  public:
    QCoro::Task<int64_t> batteryLevel() override { co_return 87; }
    QCoro::Task<bool> isInBatterySaveMode() override { co_return false; }
};

}  // namespace tavri::test
