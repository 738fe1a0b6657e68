// The lab's position: an NMEA file of fixes at one place, which the program replays in place
// of the system's location service, so the history's map and charts have a place.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace tavri::lab {

struct LabPosition {
    double latitude;   // degrees, south negative
    double longitude;  // degrees, west negative
};

// Avenida Paulista, São Paulo.
inline constexpr LabPosition kLabPosition{-23.5614, -46.6559};

// One NMEA sentence: "$" + body + "*" + its checksum.
std::string nmeaSentence(const std::string& body);

// An RMC and a GGA sentence per second for `fixes` seconds from `start`, all at `position`.
std::string positionNmea(LabPosition position, std::chrono::system_clock::time_point start,
                         int fixes);

// Writes positionNmea from now, a minute of fixes; throws std::runtime_error.
void writePositionFile(const std::filesystem::path& file, LabPosition position);

}  // namespace tavri::lab
