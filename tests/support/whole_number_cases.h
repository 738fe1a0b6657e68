// support/whole_number_cases: one table of measured numbers and the texts they are shown as,
// so that the live result, the stored one and its report are held to the same form.
#pragma once

#include <limits>
#include <string>
#include <vector>

namespace tavri::test {

struct WholeNumberCase {
    double value;
    // A time in ms or a percentage: "-" when there is no whole number to show.
    std::string whole;
    // A DNS time in ms: "< 1" for 0, "-" beyond the 64-bit range the DNS entries hold.
    std::string dnsMilliseconds;
};

inline const std::vector<WholeNumberCase>& wholeNumberCases() {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    static const std::vector<WholeNumberCase> cases{
        {-0.0, "0", "< 1"},
        {0.4, "0", "< 1"},
        // The largest double below one half: adding 0.5 and flooring would give 1.
        {0.49999999999999994, "0", "< 1"},
        {0.5, "1", "1"},
        {1.5, "2", "2"},
        {2.5, "3", "3"},
        {12.5, "13", "13"},
        {-0.4, "0", "< 1"},
        {-0.5, "-1", "-1"},
        {-2.5, "-3", "-3"},
        {1e16, "10000000000000000", "10000000000000000"},
        {1e20, "100000000000000000000", "-"},
        {-1e20, "-100000000000000000000", "-"},
        {1e30, "1000000000000000019884624838656", "-"},
        {nan, "-", "-"},
        {inf, "-", "-"},
        {-inf, "-", "-"},
    };
    return cases;
}

}  // namespace tavri::test
