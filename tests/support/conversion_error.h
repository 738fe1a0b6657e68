// support/conversion_error: the message a strict JSON reader fails with, for tables of
// bad inputs.
#pragma once

#include "tavri_common/json.h"

#include <string>

namespace tavri::test {

// The text of the JsonConversionError that `read` raises; "<read without error>" when it
// reads. Any other exception escapes and fails the test.
template <typename Read>
std::string conversionErrorOf(Read&& read) {
    try {
        read();
    } catch (const JsonConversionError& error) {
        return error.what();
    }
    return "<read without error>";
}

}  // namespace tavri::test
