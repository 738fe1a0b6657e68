// Arbitrary text through the store's two readers of the raw series: whenever the quick
// reader reads a text, the general reader reads the same series from it.
#include "tavri_common/json.h"
#include "tavri_database/raw_values_reader.h"
#include "tavri_database/stored_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto quick = tavri::readPlainRawValues(text);
    if (!quick)
        return 0;
    try {
        const tavri::Json object = tavri::parseJson(text, "TavriMeasurementRawValues");
        if (!object.is_object() || !(tavri::TavriMeasurementRawValues::fromJson(object) == *quick))
            std::abort();
    } catch (const tavri::JsonConversionError&) {
        std::abort();  // the quick reader read what the general one refuses
    }
    return 0;
}
