/*
 * Checks how the reflections of a packet train become round-trip, jitter and loss figures, first
 * through the free functions and then through two processors. Each processor holds a reference to
 * a result object and writes into it, so the tests build the result, run the processor and read
 * the same result. The plain processor takes a list of TestPacket in milliseconds; the load
 * processor takes rows in microseconds from the result itself and sorts them into an upload and a
 * download window. The helpers build trains with a known round trip, so each expected figure can
 * be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/log_capture.h"
#include "tavri_measurement/packet_train_processor.h"

namespace tavri {
namespace {

// Compares the whole message, so any change to the wording of a logged line fails the tests that
// look for it.
bool logged(const test::LogCapture& capture, const std::string& message) {
    for (const LogRecord& record : capture.records()) {
        if (record.message == message)
            return true;
    }
    return false;
}

constexpr double kBaseMs = 1'700'000'000'000.0;

// A reflection of packet `seq` that took rttMs on the path and none in the reflector.
TestPacket reflection(int64_t seq, double rttMs, int64_t receiverSeq = 0, double reflectorSeq = 0) {
    TestPacket packet;
    // Packets leave 30 ms apart, so the sending time follows from the sequence number alone.
    const double sent = kBaseMs + static_cast<double>(seq) * 30.0;
    packet.senderSequenceNumber = seq;
    packet.peerSequenceNumber = reflectorSeq;
    packet.receiverSequenceNumber = receiverSeq;
    packet.senderElapsedTimeMs = sent;
    packet.peerReceiveElapsedTimeMs = sent + rttMs / 2;
    packet.peerElapsedTimeMs = sent + rttMs / 2;
    packet.senderReceiveElapsedTimeMs = sent + rttMs;
    packet.roundTripTimeMs = rttMs;
    return packet;
}

// All three sequence numbers rise together, so the list is already in sending order and has no
// duplicates.
std::vector<TestPacket> train(int64_t count, double rttMs = 20.0) {
    std::vector<TestPacket> packets;
    for (int64_t i = 0; i < count; ++i)
        packets.push_back(reflection(i, rttMs, i, static_cast<double>(i)));
    return packets;
}

// The median is rounded to three significant digits, not to three decimals: 1234.5 becomes 1230
// and 0.012345 becomes 0.0123. An empty list has no median and gives nullopt instead of 0.
TEST(PacketTrainFigures, RoundToThreeSignificantDigits) {
    const std::pair<std::vector<double>, std::optional<double>> cases[] = {
        {{12.345}, 12.3},   {{1234.5}, 1230.0},     {{0.012345}, 0.0123}, {{1.0, 2.0}, 1.5},
        {{0.0125}, 0.0125}, {{2.345, 2.345}, 2.35}, {{}, std::nullopt},
    };
    for (const auto& [values, expected] : cases)
        EXPECT_EQ(calculateFinalValue(values), expected);

    // Nothing received, or more received than sent, gives no figure rather than 100 % or a
    // negative loss. Otherwise it is the missing share, rounded the same way: 4 of 750 is 0.5333
    // %, so 0.533.
    EXPECT_EQ(calculatePacketLoss(0, 200), std::nullopt);
    EXPECT_EQ(calculatePacketLoss(201, 200), std::nullopt);
    EXPECT_EQ(calculatePacketLoss(200, 200), 0.0);
    EXPECT_EQ(calculatePacketLoss(1, 200), 99.5);
    EXPECT_EQ(calculatePacketLoss(746, 750), 0.533);
    EXPECT_EQ(calculatePacketLoss(2, 3), 33.3);
}

TEST(PacketTrainLoss, CountsEachSequenceNumberOnceWhenInTime) {
    // 195 reflections for 190 different packets, with 0, 10, 20, 30 and 40 arriving twice. Loss is
    // 10 of 200, so 5 %; counting the duplicates would give 2.5 %.
    auto withDuplicates = [] {
        std::vector<TestPacket> packets;
        for (int64_t i = 0; i < 190; ++i)
            packets.push_back(reflection(i, 20.0));
        for (int64_t i = 0; i < 5; ++i)
            packets.push_back(reflection(i * 10, 21.0));
        return packets;
    };
    // Three of the ten packets are altered: one far too late, one at exactly 2,000 ms and one with
    // no usable time. The expected 20 % means that exactly two of the ten count as lost.
    auto lateAndBorder = [] {
        std::vector<TestPacket> packets = train(10);
        packets[3] = reflection(3, 2'500.0);
        packets[4] = reflection(4, 2'000.0);
        packets[5].roundTripTimeMs = std::nan("");
        return packets;
    };
    auto lateFirstReflection = [] {
        // The representative is the first in sort order (peer number 0), and it was late.
        std::vector<TestPacket> packets = train(4);
        // Packet 2 now has two reflections, a late one and one in time. The late one stands for
        // the packet, so 1 of 4 is lost, 25 %; taking the better of the two would give 0.
        packets[2] = reflection(2, 2'500.0, 2, 0.0);
        packets.push_back(reflection(2, 20.0, 4, 1.0));
        return packets;
    };
    // When no reflection at all is in time, the limit is not applied: 150 of 200 arrived, so the
    // loss is 25 % and not 100 %.
    auto allLate = [] {
        std::vector<TestPacket> packets;
        for (int64_t i = 0; i < 150; ++i)
            packets.push_back(reflection(i, 2'100.0));
        return packets;
    };
    struct Case {
        const char* name;
        std::vector<TestPacket> packets;
        int64_t sent;
        std::optional<double> loss;
    };
    const Case cases[] = {
        {"all in time", train(200), 200, 0.0},
        {"one of 200", {reflection(17, 20.0)}, 200, 99.5},
        {"190 of 200, five twice", withDuplicates(), 200, 5.0},
        {"2,500 ms lost, 2,000 ms and NaN", lateAndBorder(), 10, 20.0},
        {"late representative", lateFirstReflection(), 4, 25.0},
        {"all late count as arrived", allLate(), 200, 25.0},
        {"no reflections", {}, 200, std::nullopt},
        {"no packets sent", train(3), 0, std::nullopt},
        {"750 under load, 4 missing", train(746), 750, 0.533},
    };
    for (const Case& c : cases)
        EXPECT_EQ(processPacketLossRoutine(c.packets, c.sent), c.loss) << c.name;
}

// An empty index list keeps everything, and otherwise the packets come back in the order of the
// indexes, not of the train. One index past the end, here 3 for a list of 3, drops the whole
// selection and logs the reason.
TEST(PacketTrainLoss, SiftsOnlyWithinBounds) {
    const std::vector<TestPacket> packets = train(3);
    EXPECT_EQ(siftPackets(packets, {}), packets);
    EXPECT_EQ(siftPackets(packets, {2, 0}), (std::vector<TestPacket>{packets[2], packets[0]}));
    test::LogCapture capture;
    EXPECT_TRUE(siftPackets(packets, {0, 3}).empty());
    EXPECT_TRUE(logged(capture,
                       "siftPackets: packets_to_keep list has index beyond metric_output bounds. "
                       "len(metric_output): 3, "
                       "max_index_to_keep: 3"));
}

// In the first case the sorted RTTs are 10, 20 and 30. Leaving out the first gives the median of
// 20 and 30, which is 25, and neighbours differ by 10. A single reflection therefore has no RTT or
// jitter median, though it still counts for the loss.
TEST(PacketTrainProcessorTest, FillsMediansAndLossFromTheSamples) {
    struct Case {
        const char* name;
        std::vector<TestPacket> packets;
        int64_t sent;
        std::optional<double> rtt;
        std::optional<double> jitter;
        std::optional<double> loss;
    };
    const Case cases[] = {
        // Out of arrival order: the figures follow the sequence order, and the first RTT never
        // counts.
        {"10, 20, 30",
         {reflection(2, 30.0), reflection(0, 10.0), reflection(1, 20.0)},
         3,
         25.0,
         10.0,
         0.0},
        {"one of 200", {reflection(5, 20.0)}, 200, std::nullopt, std::nullopt, 99.5},
        {"none", {}, 200, std::nullopt, std::nullopt, std::nullopt},
        {"steady 20 ms", train(200), 200, 20.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        // A fresh result for each case, since a figure that the processor leaves empty must not be
        // hidden by one from the case before.
        TwampResult result("uri");
        PacketTrainProcessor<TwampMeasurement> processor(result, c.sent);
        processor.processTestPacketList(c.packets);
        EXPECT_EQ(result.rttMedianMs, c.rtt) << c.name;
        EXPECT_EQ(result.jitterMedianMs, c.jitter) << c.name;
        EXPECT_EQ(result.packetLossPercentage, c.loss) << c.name;
    }
}

// A row of a train under load, in microseconds, sent at sentUs and back rttUs later.
TwampMeasurement loadRow(int64_t seq, int64_t sentUs, int64_t rttUs) {
    return TwampMeasurement{
        seq, seq, seq, sentUs, sentUs + rttUs / 2, sentUs + rttUs / 2, sentUs + rttUs, rttUs};
}

LoadTimestamps windows(int64_t startUp, int64_t endUp, int64_t startDown, int64_t endDown) {
    return {{Timestamp::startUpload, startUp},
            {Timestamp::endUpload, endUp},
            {Timestamp::startDownload, startDown},
            {Timestamp::endDownload, endDown}};
}

// A row belongs to a window only if it was both sent and received strictly inside it. Row 3 leaves
// 10 ms before the upload ends and returns exactly at the end, so it is in neither window.
TEST(BufferBloatProcessorTest, SplitsTheTrainIntoLoadWindows) {
    constexpr int64_t t0 = 1'700'000'000'000'000;
    TwampBufferBloatResult result("uri");
    // Upload window (t0, t0 + 1 s), download window (t0 + 1 s, t0 + 2 s).
    result.values = {
        loadRow(0, t0, 10'000),            // sent at the upload start: in no window
        loadRow(1, t0 + 100'000, 40'000),  // upload
        loadRow(2, t0 + 200'000, 60'000),  // upload
        loadRow(3, t0 + 990'000,
                10'000),  // back exactly at the upload end: not upload; before download start
        loadRow(4, t0 + 1'100'000, 80'000),   // download
        loadRow(5, t0 + 1'200'000, 120'000),  // download
        loadRow(6, t0 + 1'300'000, 90'000),   // download
        std::nullopt,
        loadRow(7, t0 + 2'500'000, 10'000),  // after both windows
    };
    test::LogCapture capture;
    // The last argument is the number of packets sent, 10, which is more than the rows present and
    // so leaves a loss to compute.
    BufferBloatPacketTrainProcessor<TwampMeasurement> processor(
        result, windows(t0, t0 + 1'000'000, t0 + 1'000'000, t0 + 2'000'000), 10);
    processor.processValues();

    EXPECT_EQ(result.status, Status::ok);
    EXPECT_EQ(result.rttsUpload, (std::vector<double>{40.0, 60.0}));
    EXPECT_EQ(result.rttsDownload, (std::vector<double>{80.0, 120.0, 90.0}));
    // Jitter is the difference between neighbouring RTTs of the same window: |60 - 40| = 20 for
    // the upload, |120 - 80| = 40 and |90 - 120| = 30 for the download. No difference is taken
    // across the two windows.
    EXPECT_EQ(result.jittersUpload, (std::vector<double>{20.0}));
    EXPECT_EQ(result.jittersDownload, (std::vector<double>{40.0, 30.0}));
    // Here the first RTT of a window does count, unlike in the plain processor: the median of 40
    // and 60 is 50. For the download, 80, 90 and 120 give the middle value 90, where a mean would
    // give 96.7.
    EXPECT_EQ(result.rttUnderUploadMs, 50.0);
    EXPECT_EQ(result.rttUnderDownloadMs, 90.0);
    EXPECT_EQ(result.jitterUnderUploadMs, 20.0);
    EXPECT_EQ(result.jitterUnderDownloadMs, 35.0);
    // Loss covers the whole train and not just the windows: 8 rows arrived of 10 sent, so 20 %.
    // The empty entry is not counted as a packet.
    EXPECT_EQ(result.packetLossPercentageUnderLoad, 20.0);
    EXPECT_EQ(result.startOfUploadTimestamp, t0);
    EXPECT_EQ(result.endOfDownloadTimestamp, t0 + 2'000'000);
    ASSERT_EQ(result.additionalTables.size(), 1u);
    const LmapTable& table = result.additionalTables[0];
    EXPECT_EQ(table.function[0].uri,
              "urn:ietf:metrics:perf:Priv_MPMonitor_Active-BufferbloatLoadTimestamps_Multiple_Raw");
    EXPECT_TRUE(table.function[0].role.empty());
    EXPECT_EQ(table.column, (std::vector<std::string>{"startUploadUs", "endUploadUs",
                                                      "startDownloadUs", "endDownloadUs"}));
    // The four load times go out as decimal text in microseconds, in the same order as the column
    // names above.
    EXPECT_EQ(table.row[0].value,
              (std::vector<std::string>{"1700000000000000", "1700000001000000", "1700000001000000",
                                        "1700000002000000"}));
    EXPECT_TRUE(
        logged(capture,
               "General number of packets: 8, packets under Upload: 2, packets under Download: 3"));
}

TEST(BufferBloatProcessorTest, MissingLoadTimestampsEndInError) {
    LoadTimestamps partial = windows(1, 2, 3, 4);
    // The key stays in the map but has no value. That has to fail in the same way as the empty
    // map, which is the other case of the loop.
    partial[Timestamp::endDownload] = std::nullopt;
    for (const LoadTimestamps& timestamps : {LoadTimestamps{}, partial}) {
        TwampBufferBloatResult result("uri");
        result.values = {loadRow(0, 1'700'000'000'000'000, 10'000)};
        test::LogCapture capture;
        BufferBloatPacketTrainProcessor<TwampMeasurement> processor(result, timestamps, 750);
        processor.processValues();
        EXPECT_EQ(result.status, Status::error);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->name, "Bufferbloat Measurement Enrichment Error");
        EXPECT_EQ(result.error->message, "Could not mark load timestamps");
        // On failure neither the table nor the loss is filled in, so the result holds no figures
        // from a half-finished run.
        EXPECT_TRUE(result.additionalTables.empty());
        EXPECT_FALSE(result.packetLossPercentageUnderLoad.has_value());
        EXPECT_TRUE(logged(
            capture,
            "Error when trying to enrich Bufferbloat Result: Could not mark load timestamps"));
    }
}

TEST(BufferBloatProcessorTest, LossOfAWholeTrainUnderLoad) {
    constexpr int64_t t0 = 1'700'000'000'000'000;
    TwampBufferBloatResult result("uri");
    for (int64_t i = 0; i < 750; ++i) {
        // Skips 7, 207, 407 and 607, so 746 rows are left of 750 and the loss is 4 / 750 = 0.533
        // %.
        if (i % 200 == 7)
            continue;  // four missing
        // The 1'000 us offset keeps the first packet off the window's start, which is itself
        // outside the window. The last one is sent at 22.471 s and is back at 22.496 s, before the
        // download ends at 23 s.
        result.values.push_back(loadRow(i, t0 + 1'000 + i * 30'000, 25'000));
    }
    BufferBloatPacketTrainProcessor<TwampMeasurement> processor(
        result, windows(t0, t0 + 11'000'000, t0 + 11'000'000, t0 + 23'000'000), 750);
    processor.processValues();
    EXPECT_EQ(result.packetLossPercentageUnderLoad, 0.533);
    EXPECT_EQ(result.rttUnderUploadMs, 25.0);
    EXPECT_EQ(result.rttUnderDownloadMs, 25.0);
}

}  // namespace
}  // namespace tavri
