// tavri_database/raw_values_reader: a quick reader of the raw series as the store writes them.
//
// Decoding the raw series is most of the cost of reading a long history. The general JSON
// reader builds a document first; this one reads the plain form the store itself writes
// (known keys, numbers, null, ASCII texts without escapes, any JSON white space) straight into
// the record. It gives up on anything else, and on anything it is not sure to read exactly as
// the general reader does; the caller then reads the text with the general reader, which also
// gives the errors.
#pragma once

#include "tavri_database/stored_records.h"

#include <optional>
#include <string_view>

namespace tavri {

// The raw series of `text`, or none when the text must go to the general reader.
std::optional<TavriMeasurementRawValues> readPlainRawValues(std::string_view text);

}  // namespace tavri
