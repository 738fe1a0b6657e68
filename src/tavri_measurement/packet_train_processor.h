// Packet-train analysis on the UI side: which reflections count as
// received, and the RTT, jitter and loss figures of a train (and of the
// upload and download windows of a train sent under load).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

#include "tavri_common/enums.h"
#include "tavri_common/measurement_records.h"
#include "tavri_common/statistics.h"
#include "tavri_lmap_report/lmap_results.h"

namespace tavri {

// Published figures carry three significant digits; no data is none, never 0.
std::optional<double> calculateFinalValue(const std::vector<double>& values);
// None when nothing or more than was sent came back.
std::optional<double> calculatePacketLoss(int64_t received, int64_t sent);

struct PacketInfo {
    int64_t senderSequenceNumber = 0;
    std::optional<int64_t> peerSequenceNumber;
    std::optional<int64_t> receiverSequenceNumber;
    std::size_t position = 0;

    // By sender, then peer, then receiver sequence number.
    bool operator<(const PacketInfo& other) const;
};

struct PacketTrainAnalysis {
    // Positions of the packets that count as received, in sequence order.
    std::vector<std::size_t> keep;
};

// Each sequence number counts once, through its first reflection in sort
// order, and only when that one came back within 2,000 ms.
PacketTrainAnalysis analyzePacketTrain(const std::vector<TestPacket>& packets);
std::vector<TestPacket> siftPackets(const std::vector<TestPacket>& packets,
                                    const std::vector<std::size_t>& keep);
std::optional<double> processPacketLossRoutine(const std::vector<TestPacket>& packets,
                                               int64_t packetCount);

std::vector<TestPacket> sortedBySenderSequence(std::vector<TestPacket> packets);

// Fills the summary of a train that was not under load from the session's
// live samples.
template <typename Row = TwampMeasurement>
class PacketTrainProcessor {
  public:
    PacketTrainProcessor(PacketTrainResult<Row>& result, int64_t packetCount)
        : result_(result), packetCount_(packetCount) {}

    // packets: the samples in arrival order.
    void processTestPacketList(const std::vector<TestPacket>& packets) {
        const std::vector<TestPacket> sorted = sortedBySenderSequence(packets);
        allPackets_.insert(allPackets_.end(), sorted.begin(), sorted.end());
        for (const TestPacket& packet : sorted)
            rtts_.push_back(calculateRtt(packet));
        jitters_ = calculateJitter(sorted);
        lossValues_.push_back(processPacketLossRoutine(packets, packetCount_));
        computeFinalResults();
    }

    void computeFinalResults() {
        // The first packet of a train often pays for a cold path; it never counts.
        if (!rtts_.empty())
            result_.rttMedianMs = calculateFinalValue({rtts_.begin() + 1, rtts_.end()});
        if (!jitters_.empty())
            result_.jitterMedianMs = calculateFinalValue(jitters_);
        result_.packetLossPercentage = lossValues_.empty() ? std::nullopt : lossValues_.back();
    }

  private:
    PacketTrainResult<Row>& result_;
    std::vector<TestPacket> allPackets_;
    std::vector<double> rtts_;
    std::vector<std::optional<double>> lossValues_;
    std::vector<double> jitters_;
    int64_t packetCount_;
};

using LoadTimestamps = std::map<Timestamp, std::optional<int64_t>>;

namespace bufferbloat_detail {
bool enrich(LmapResult& result, BufferBloatFigures& figures, const LoadTimestamps& loadTimestamps);
void onError(LmapResult& result, const LmapError& error);
void logCounts(std::size_t all, std::size_t upload, std::size_t download);
// Send and receive time in microseconds, when the packet has all four times.
std::optional<std::pair<int64_t, int64_t>> windowTimes(const TestPacket& packet);
}  // namespace bufferbloat_detail

// Splits a train sent during the bandwidth test into its upload and
// download windows and fills the under-load figures.
template <typename Row = TwampMeasurement>
class BufferBloatPacketTrainProcessor {
  public:
    BufferBloatPacketTrainProcessor(BufferBloatResult<Row>& result, LoadTimestamps loadTimestamps,
                                    int64_t packetCount)
        : result_(result), loadTimestamps_(std::move(loadTimestamps)), packetCount_(packetCount) {}

    void processValues() {
        if constexpr (std::is_same_v<Row, TwampMeasurement> || std::is_same_v<Row, TestPacket>) {
            if (!enrichBufferbloatResult())
                return;
            for (const auto& row : result_.values) {
                if (!row)
                    continue;
                TestPacket packet;
                if constexpr (std::is_same_v<Row, TwampMeasurement>)
                    packet = row->toTestPacket();
                else
                    packet = *row;
                const auto times = bufferbloat_detail::windowTimes(packet);
                if (!times)
                    continue;
                allPackets_.push_back(packet);
                const auto [sent, received] = *times;
                if (sent > result_.startOfUploadTimestamp &&
                    received < result_.endOfUploadTimestamp) {
                    uploadPackets_.push_back(packet);
                    uploadRtts_.push_back(calculateRtt(packet));
                } else if (sent > result_.startOfDownloadTimestamp &&
                           received < result_.endOfDownloadTimestamp) {
                    downloadPackets_.push_back(packet);
                    downloadRtts_.push_back(calculateRtt(packet));
                }
            }
            uploadPackets_ = sortedBySenderSequence(std::move(uploadPackets_));
            downloadPackets_ = sortedBySenderSequence(std::move(downloadPackets_));
            uploadJitters_ = calculateJitter(uploadPackets_);
            downloadJitters_ = calculateJitter(downloadPackets_);
            bufferbloat_detail::logCounts(allPackets_.size(), uploadPackets_.size(),
                                          downloadPackets_.size());
            lossValues_.push_back(processPacketLossRoutine(allPackets_, packetCount_));
            result_.rttsUpload = uploadRtts_;
            result_.rttsDownload = downloadRtts_;
            result_.jittersUpload = uploadJitters_;
            result_.jittersDownload = downloadJitters_;
            computeFinalResults();
        }
    }

    // True when all four load timestamps are known; they then go into the result.
    bool enrichBufferbloatResult() {
        return bufferbloat_detail::enrich(result_, result_, loadTimestamps_);
    }

    void onError(const LmapError& error) { bufferbloat_detail::onError(result_, error); }

    void computeFinalResults() {
        if (!uploadRtts_.empty())
            result_.rttUnderUploadMs = calculateFinalValue(uploadRtts_);
        if (!downloadRtts_.empty())
            result_.rttUnderDownloadMs = calculateFinalValue(downloadRtts_);
        if (!uploadJitters_.empty())
            result_.jitterUnderUploadMs = calculateFinalValue(uploadJitters_);
        if (!downloadJitters_.empty())
            result_.jitterUnderDownloadMs = calculateFinalValue(downloadJitters_);
        result_.packetLossPercentageUnderLoad =
            lossValues_.empty() ? std::nullopt : lossValues_.back();
    }

  private:
    BufferBloatResult<Row>& result_;
    std::vector<TestPacket> allPackets_;
    std::vector<TestPacket> uploadPackets_;
    std::vector<TestPacket> downloadPackets_;
    std::vector<double> uploadRtts_;
    std::vector<double> downloadRtts_;
    std::vector<double> uploadJitters_;
    std::vector<double> downloadJitters_;
    std::vector<std::optional<double>> lossValues_;
    LoadTimestamps loadTimestamps_;
    int64_t packetCount_;
};

}  // namespace tavri
