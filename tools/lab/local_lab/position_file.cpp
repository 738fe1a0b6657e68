/*
 * Turns one fixed position and a start time into NMEA text and writes it to a file. The two angles
 * are formatted once, since only time and date change from fix to fix; each sentence body is then
 * framed with its checksum and ended with CR LF. Nothing is shared between calls.
 */
#include "local_lab/position_file.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace tavri::lab {
namespace {

// Degrees as NMEA writes them: whole degrees then minutes with four decimals ("2333.6840"),
// and the hemisphere. In whole numbers only: printf's reals follow the process's locale.
std::string nmeaAngle(double degrees, int degreeDigits, char positive, char negative) {
    // Rounding the whole angle before splitting it lets minutes carry into degrees, so 60.0000
    // minutes is never printed. For -23.5614 this gives 14136840, hence 23 degrees and 336840,
    // written "2333.6840,S".
    const long long tenThousandthsOfMinute = std::llround(std::fabs(degrees) * 60.0 * 10000.0);
    const long long whole = tenThousandthsOfMinute / 600000;
    const long long minutes = tenThousandthsOfMinute % 600000;
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld%02lld.%04lld,%c", degreeDigits, whole, minutes / 10000,
                  minutes % 10000, degrees < 0 ? negative : positive);
    return text;
}

std::tm utcTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    return parts;
}

}  // namespace

// The checksum is the XOR of the body's bytes, without "$" and "*", as two uppercase hex digits.
std::string nmeaSentence(const std::string& body) {
    unsigned checksum = 0;
    for (const char c : body)
        checksum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", checksum);
    return "$" + body + tail;
}

std::string positionNmea(LabPosition position, std::chrono::system_clock::time_point start,
                         int fixes) {
    const std::string latitude = nmeaAngle(position.latitude, 2, 'N', 'S');
    const std::string longitude = nmeaAngle(position.longitude, 3, 'E', 'W');
    std::string text;
    for (int i = 0; i < fixes; ++i) {
        // Date and time both come from this fix's own second, so a run crossing midnight UTC
        // changes date correctly.
        const std::tm at = utcTime(start + std::chrono::seconds(i));
        char time[32];
        char date[32];
        std::snprintf(time, sizeof time, "%02d%02d%02d.00", at.tm_hour, at.tm_min, at.tm_sec);
        std::snprintf(date, sizeof date, "%02d%02d%02d", at.tm_mday, at.tm_mon + 1,
                      at.tm_year % 100);
        text += nmeaSentence(std::string("GPRMC,") + time + ",A," + latitude + "," + longitude +
                             ",0.0,0.0," + date + ",,,A") +
                "\r\n";
        text += nmeaSentence(std::string("GPGGA,") + time + "," + latitude + "," + longitude +
                             ",1,08,0.9,760.0,M,0.0,M,,") +
                "\r\n";
    }
    return text;
}

void writePositionFile(const std::filesystem::path& file, LabPosition position) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << positionNmea(position, std::chrono::system_clock::now(), 60);
    // Flushing first brings out buffered write errors; a failed open also ends here, as the stream
    // stays failed.
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tavri::lab
