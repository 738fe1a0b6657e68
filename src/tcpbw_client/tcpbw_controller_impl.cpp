/*
 * Drives one test from booking to result: the session reply fills the context, the streams are
 * opened, then upload and download run in turn, each between a start and a finish request on the
 * control channel. What the steps gather is kept in optional members, and the result is built from
 * whichever are set. The first exception ends the phases and becomes the result's error. The
 * server's upload record is asked for afterwards even then, and a failure there costs the rows but
 * not the status. Live samples take a separate path, from the test channel through publish to the
 * listener, until close.
 */
#include "tcpbw_client/tcpbw_controller_impl.h"

#include <cmath>
#include <stdexcept>

#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tcpbw_client/session_start_response.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("TcpbwControllerImpl");
}

}  // namespace

// The length is in seconds, and the literal "000" after it makes milliseconds: 11 becomes 11000.
// Both figures come from the context as it stands at the call, so a booking reply that changed
// them shows up here.
std::string tcpbwMetricIdentifier(const TcpbwContext& context) {
    return "urn:ietf:metrics:perf:Priv_OWBTC_Active_TCP-SustainedBurst-MultipleParallelStreams-"
           "TCPOptsUndefined-"
           "SamplePeriodMs" +
           number::integerText(context.samplingPeriod) + "-StreamDurationMs" +
           number::integerText(context.testLength) + "000__Multiple_Raw";
}

// The map's keys are microseconds since the download began, in ascending order, so each difference
// is the time since the sample before. Keys 500000 and 1000400 give intervals of 500 and 500 ms,
// the second rounded from 500.4.
std::vector<DesktopTcpBandwidthMeasure> downloadRows(
    const std::map<int64_t, std::vector<int64_t>>& samples) {
    std::vector<DesktopTcpBandwidthMeasure> rows;
    int64_t previous = 0;
    for (const auto& [elapsed, bits] : samples) {
        int64_t total = 0;
        for (int64_t b : bits)
            total += b;
        rows.push_back(DesktopTcpBandwidthMeasure{
            .sequence = static_cast<int64_t>(rows.size()) + 1,
            .bits = total,
            .streams = static_cast<int64_t>(bits.size()),
            // std::lround rounds halves away from zero.
            .intervalMs = std::lround(static_cast<double>(elapsed - previous) / 1000.0),
            .direction = Direction::download,
        });
        previous = elapsed;
    }
    return rows;
}

// The channel's callback captures this, so the controller must stay at the address where it was
// built. The clock is held by pointer and must outlive it.
TcpbwControllerImpl::TcpbwControllerImpl(TcpbwContext context, TcpbwLimits limits,
                                         const Clock& clock,
                                         std::shared_ptr<HttpTransport> transport)
    : context_(std::move(context)),
      limits_(limits),
      clock_(&clock),
      transport_(std::move(transport)),
      testChannel_([this](const InstantBandwidthMeasure& sample) { publish(sample); }, limits,
                   clock) {}

// Replaces all three listeners at once. Samples are not stored for late listeners, so this belongs
// before runTest.
void TcpbwControllerImpl::dataStream(SampleListener onSample, ErrorListener onError,
                                     EndListener onEnd) {
    onSample_ = std::move(onSample);
    onError_ = std::move(onError);
    onEnd_ = std::move(onEnd);
}

void TcpbwControllerImpl::publish(const InstantBandwidthMeasure& sample) {
    if (onSample_ && !ended_)
        onSample_(sample);
}

void TcpbwControllerImpl::close() {
    if (ended_)
        return;
    // Set before the listener runs, so a close called from inside it returns at once and the end
    // is reported a single time.
    ended_ = true;
    if (onEnd_)
        onEnd_();
}

LmapResultPtr TcpbwControllerImpl::runTest(const io::WakeSource& wake) {
    startTimeMs_ = clock_->epochMillis();
    // Made inside the guarded block: even a channel that can not be set up
    // ends in the result, which the UI side waits for.
    std::optional<ControlChannelService> channel;
    try {
        ControlChannelService& control = channel.emplace(
            context_, limits_, wake, [this] { return testChannel_.aborted(); }, transport_);
        // The session.
        const Json reply = control.requestSessionStart();
        // Must come before the sockets are created: they are opened with the address, port,
        // session id and stream count this puts into the context.
        parseSessionStartResponse(context_, reply);
        testChannel_.createTestSockets(context_, wake);

        control.startUpload();
        // The clock is read inside the two control requests, so the window covers the transfer and
        // not the time those requests take.
        int64_t t1 = clock_->epochMicros();
        testChannel_.performUploadTest(context_, wake);
        int64_t t2 = clock_->epochMicros();
        control.finishUpload();
        // Stored only once the finish request has succeeded; a phase that throws leaves its window
        // unset in the result.
        uploadWindow_ = std::pair{t1, t2};

        control.startDownload();
        t1 = clock_->epochMicros();
        testChannel_.performDownloadTest(context_, wake);
        t2 = clock_->epochMicros();
        control.finishDownload();
        downloadWindow_ = std::pair{t1, t2};
    } catch (const std::exception& failure) {
        logger().severe("Exception at TCPBW measurement", failure);
        if (onError_ && !ended_)
            onError_(failure.what());
        error_ = LmapError{"TcpbwError", failure.what(), std::nullopt};
    }
    // Nothing stays open behind a failed or cancelled test either.
    testChannel_.close();

    // A separate block, so that a failure here is logged without replacing the error recorded
    // above or reaching the error listener.
    try {
        if (!channel)
            throw std::runtime_error("no control channel");
        const ControlReply samples = channel->getUploadSamples();
        // A body not labelled as JSON stays text, and text is no record.
        if (!samples.isJson)
            throw std::invalid_argument("upload samples are not JSON");
        uploadRows_ = readUploadSamples(samples.json);
        // Taken only after the upload record has been read, and the handler below clears both, so
        // the result holds both directions' rows or neither.
        downloadSamples_ = testChannel_.downloadSamples();
    } catch (const std::exception& failure) {
        logger().severe("Caught exception while fetching TCPBW results.", failure);
        uploadRows_.reset();
        downloadSamples_.reset();
    }
    return generateTcpbwLmapResult();
}

// Works from whatever the members hold, so it also serves a test that failed early: absent rows
// are skipped, and the windows are passed on unset.
LmapResultPtr TcpbwControllerImpl::generateTcpbwLmapResult() const {
    auto result =
        std::make_shared<DesktopTcpBandwidthMeasureResult>(tcpbwMetricIdentifier(context_));
    if (uploadRows_) {
        for (const auto& row : *uploadRows_)
            result->values.emplace_back(row);
    }
    if (downloadSamples_) {
        for (const auto& row : downloadRows(*downloadSamples_))
            result->values.emplace_back(row);
    }
    result->tags.push_back(lmapReportConstants().prefix + "_peer-name:" + context_.controlHost());
    result->eventMs = startTimeMs_;
    result->startMs = startTimeMs_;
    result->endMs = clock_->epochMillis();
    result->status = error_ ? Status::error : Status::ok;
    result->error = error_;
    result->peerService = context_.service;
    result->uploadTimestamps = uploadWindow_;
    result->downloadTimestamps = downloadWindow_;
    // The first endpoint decides for the whole table: if it is all null, or no stream was
    // connected, the table is left out.
    if (!context_.connectionEndpoints.empty() &&
        !context_.connectionEndpoints.front().isAllNull()) {
        ConnectionEndpointsResult endpoints{std::string(ConnectionEndpointsResult::tcpMetricUri)};
        for (const auto& entry : context_.connectionEndpoints)
            endpoints.values.emplace_back(entry);
        result->additionalTables.push_back(endpoints.toLmapTable());
    }
    return result;
}

}  // namespace tavri
