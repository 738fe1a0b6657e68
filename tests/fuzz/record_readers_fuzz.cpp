// Arbitrary bytes through the record readers: every input either reads or fails with a
// JsonConversionError, and whatever reads writes a form that reads back to the same record.
#include "tavri_common/json.h"
#include "tavri_common/measurement_records.h"
#include "tavri_common/peer_records.h"
#include "tavri_core/agent_registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <typename Record>
void readAndRoundTrip(const tavri::Json& value) {
    try {
        Record record = Record::fromJson(value);
        Record again = Record::fromJson(tavri::parseJson(tavri::writeJson(record.toJson())));
        if (!(again == record))
            std::abort();
    } catch (const tavri::JsonConversionError&) {
        // The expected outcome for most inputs.
    }
}

void readAll(const tavri::Json& value) {
    readAndRoundTrip<tavri::PeerService>(value);
    readAndRoundTrip<tavri::DesktopTcpBandwidthMeasure>(value);
    readAndRoundTrip<tavri::DeviceInfoEnvironmentAttributes>(value);
    readAndRoundTrip<tavri::AgentRegistry>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavri::Json value;
    try {
        value = tavri::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tavri::JsonConversionError&) {
        return 0;
    }
    readAll(value);
    // Records usually arrive inside a list or an outer object.
    if (value.is_structured())
        for (const auto& element : value)
            readAll(element);
    return 0;
}
