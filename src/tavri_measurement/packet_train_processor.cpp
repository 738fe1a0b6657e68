/*
 * Decides which reflections of a packet train count as received, and turns counts and samples into
 * rounded figures. For the loss, analyzePacketTrain() picks positions in the packet list,
 * siftPackets() copies those packets, and calculatePacketLoss() compares their number with the
 * number sent. The bufferbloat helpers serve trains sent under load: enrich() has to succeed
 * first, as it stores the window limits that the times from windowTimes() are compared with.
 * Missing data travels as an empty optional throughout.
 */
#include "tavri_measurement/packet_train_processor.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace tavri {
namespace {

// A round trip of exactly this length still counts as received.
constexpr double kLateRttMs = 2'000.0;

double roundFigure(double value) {
    return number::roundSignificant(value, 3);
}

}  // namespace

std::optional<double> calculateFinalValue(const std::vector<double>& values) {
    const auto median = calculateMedian(values);
    if (!median)
        return std::nullopt;
    return roundFigure(*median);
}

// With 97 of 100 received the loss is 3; with 1 of 3 it is 66.666..., rounded to 66.7. For a
// positive received count the first check also rules out a division by zero, since sent is then at
// least 1.
std::optional<double> calculatePacketLoss(int64_t received, int64_t sent) {
    if (received == 0 || received > sent)
        return std::nullopt;
    return roundFigure(static_cast<double>(sent - received) * 100.0 / static_cast<double>(sent));
}

// An empty optional compares less than any value, so among packets with one sender number, a
// reflection without a peer number comes first and becomes the one that is judged.
bool PacketInfo::operator<(const PacketInfo& other) const {
    return std::tie(senderSequenceNumber, peerSequenceNumber, receiverSequenceNumber) <
           std::tie(other.senderSequenceNumber, other.peerSequenceNumber,
                    other.receiverSequenceNumber);
}

PacketTrainAnalysis analyzePacketTrain(const std::vector<TestPacket>& packets) {
    std::vector<PacketInfo> infos;
    infos.reserve(packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const TestPacket& packet = packets[i];
        if (!packet.senderSequenceNumber)
            continue;
        PacketInfo info;
        info.senderSequenceNumber = *packet.senderSequenceNumber;
        // A number beyond the integer range has no integer to truncate to.
        if (packet.peerSequenceNumber && std::isfinite(*packet.peerSequenceNumber) &&
            std::fabs(*packet.peerSequenceNumber) < 9.0e18) {
            // The limit stays below 2^63, about 9.22e18, as converting a larger value would be
            // undefined. A fraction is cut off, so 7.9 becomes 7; a number that fails the test
            // stays empty.
            info.peerSequenceNumber = static_cast<int64_t>(*packet.peerSequenceNumber);
        }
        info.receiverSequenceNumber = packet.receiverSequenceNumber;
        // Sorting moves the entries, so each remembers its index in the caller's list; the
        // round-trip time is looked up through it, and keep is made of these indices.
        info.position = i;
        infos.push_back(info);
    }
    // Brings duplicates of a sender number next to each other, which the comparison with the
    // previous entry below depends on.
    std::sort(infos.begin(), infos.end());

    // Walking only the numbers that came back gives the same positions as
    // walking every number up to the highest, without letting a huge number
    // from a faulty reflector make the walk long.
    PacketTrainAnalysis analysis;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const PacketInfo& representative = infos[i];
        if (representative.senderSequenceNumber < 0)
            continue;
        // Compares with the previous entry, not with the last one kept: if the first reflection of
        // number 2 is late, a second one that came in time does not rescue it.
        if (i > 0 && infos[i - 1].senderSequenceNumber == representative.senderSequenceNumber)
            continue;
        const auto rtt = packets[representative.position].roundTripTimeMs;
        // Late (or without a round-trip time): lost.
        if (!rtt || std::isnan(*rtt) || *rtt > kLateRttMs)
            continue;
        analysis.keep.push_back(representative.position);
    }
    return analysis;
}

std::vector<TestPacket> siftPackets(const std::vector<TestPacket>& packets,
                                    const std::vector<std::size_t>& keep) {
    if (keep.empty())
        return packets;
    // Checking the highest position once covers the whole list, so the copy loop can index without
    // further checks. Positions from analyzePacketTrain() on the same list always pass.
    const std::size_t highest = *std::max_element(keep.begin(), keep.end());
    if (highest >= packets.size()) {
        Logger::get("PacketTrainProcessor")
            .info(
                "siftPackets: packets_to_keep list has index beyond metric_output bounds. "
                "len(metric_output): " +
                number::integerText(static_cast<int64_t>(packets.size())) +
                ", max_index_to_keep: " + number::integerText(static_cast<int64_t>(highest)));
        return {};
    }
    std::vector<TestPacket> kept;
    kept.reserve(keep.size());
    // Copies in the order of keep, so packets chosen by analyzePacketTrain() come out in sequence
    // order rather than arrival order.
    for (std::size_t position : keep)
        kept.push_back(packets[position]);
    return kept;
}

// packetCount is the number sent, not the size of the list, so packets that never came back weigh
// in as lost: 98 kept of 100 sent gives 2.
std::optional<double> processPacketLossRoutine(const std::vector<TestPacket>& packets,
                                               int64_t packetCount) {
    if (packetCount < 1)
        return std::nullopt;
    const PacketTrainAnalysis analysis = analyzePacketTrain(packets);
    const std::vector<TestPacket> received = siftPackets(packets, analysis.keep);
    return calculatePacketLoss(static_cast<int64_t>(received.size()), packetCount);
}

std::vector<TestPacket> sortedBySenderSequence(std::vector<TestPacket> packets) {
    // Stable, so duplicates of a number keep their arrival order. Packets without a number sort to
    // the front.
    std::stable_sort(packets.begin(), packets.end(), [](const TestPacket& a, const TestPacket& b) {
        return a.senderSequenceNumber < b.senderSequenceNumber;
    });
    return packets;
}

namespace bufferbloat_detail {
namespace {

constexpr const char* kErrorName = "Bufferbloat Measurement Enrichment Error";

Logger& logger() {
    return Logger::get("BufferBloatProcessor");
}

}  // namespace

bool enrich(LmapResult& result, BufferBloatFigures& figures, const LoadTimestamps& loadTimestamps) {
    // This order sets the index of each value, and the column names and the four figures below
    // follow it; change them together.
    const Timestamp marks[] = {Timestamp::startUpload, Timestamp::endUpload,
                               Timestamp::startDownload, Timestamp::endDownload};
    int64_t values[4] = {};
    for (int i = 0; i < 4; ++i) {
        auto it = loadTimestamps.find(marks[i]);
        // A mark that is absent and one that is present without a time are treated alike. All four
        // are collected before the table or the figures are touched, so a missing one leaves both
        // as they were.
        if (it == loadTimestamps.end() || !it->second) {
            onError(result, LmapError{kErrorName, "Could not mark load timestamps", std::nullopt});
            return false;
        }
        values[i] = *it->second;
    }
    try {
        LmapTable table;
        table.function.push_back(
            {"urn:ietf:metrics:perf:Priv_MPMonitor_Active-BufferbloatLoadTimestamps_Multiple_Raw",
             {}});
        table.column = {"startUploadUs", "endUploadUs", "startDownloadUs", "endDownloadUs"};
        LmapRow row;
        for (int64_t value : values)
            row.value.push_back(number::integerText(value));
        table.row.push_back(std::move(row));
        result.additionalTables.push_back(std::move(table));
        // The caller may pass one object as both result and figures, as the under-load processor
        // does.
        figures.startOfUploadTimestamp = values[0];
        figures.endOfUploadTimestamp = values[1];
        figures.startOfDownloadTimestamp = values[2];
        figures.endOfDownloadTimestamp = values[3];
    } catch (const std::exception& failure) {
        onError(result, LmapError{kErrorName, failure.what(), std::nullopt});
        return false;
    }
    return true;
}

void onError(LmapResult& result, const LmapError& error) {
    // Replaces any error set earlier. The log line carries only the message, while the name stays
    // in the result.
    result.error = error;
    result.status = Status::error;
    logger().severe("Error when trying to enrich Bufferbloat Result: " + error.message);
}

// The total can exceed the sum of the other two, because packets outside both windows are counted
// in it as well.
void logCounts(std::size_t all, std::size_t upload, std::size_t download) {
    logger().info(
        "General number of packets: " + number::integerText(static_cast<int64_t>(all)) +
        ", packets under Upload: " + number::integerText(static_cast<int64_t>(upload)) +
        ", packets under Download: " + number::integerText(static_cast<int64_t>(download)));
}

// Only the sender's two times are returned, yet a packet lacking either peer time is left out too.
// Rounding goes to the nearest microsecond: 12.3456 ms becomes 12346.
std::optional<std::pair<int64_t, int64_t>> windowTimes(const TestPacket& packet) {
    if (!packet.senderElapsedTimeMs || !packet.senderReceiveElapsedTimeMs ||
        !packet.peerElapsedTimeMs || !packet.peerReceiveElapsedTimeMs) {
        return std::nullopt;
    }
    // Compared in whole microseconds, as the load windows are recorded.
    return std::pair{std::llround(*packet.senderElapsedTimeMs * 1000.0),
                     std::llround(*packet.senderReceiveElapsedTimeMs * 1000.0)};
}

}  // namespace bufferbloat_detail
}  // namespace tavri
