// tavri_updater/app_version: the program's versions as the update feed and the build write
// them, compared segment by segment.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavri {

// Dotted whole numbers ("1.0.78"); a suffix from the first "-" or "+" on ("-ab5e871", a build
// or pre-release tag) is ignored, and a missing segment counts as 0, so "1.0" equals "1.0.0".
class AppVersion {
  public:
    // None unless every segment is one or more digits and fits 64 bits; blanks around the
    // text are allowed.
    static std::optional<AppVersion> parse(std::string_view text);

    const std::vector<uint64_t>& segments() const { return segments_; }
    // The segments joined by "." (the suffix is gone).
    std::string text() const;

    friend std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b);
    friend bool operator==(const AppVersion& a, const AppVersion& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }

  private:
    explicit AppVersion(std::vector<uint64_t> segments) : segments_(std::move(segments)) {}
    std::vector<uint64_t> segments_;
};

}  // namespace tavri
