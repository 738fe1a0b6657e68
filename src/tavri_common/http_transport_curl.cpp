// The libcurl transport: one multi handle driven by one I/O thread for the
// whole process, so any number of requests run at once without blocking the
// threads that started them.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "tavri_common/ascii_case.h"
#include "tavri_common/clock.h"
#include "tavri_common/file_writer.h"
#include "tavri_common/http_client.h"
#include "tavri_common/logging.h"
#include "tavri_common/shutdown.h"

namespace tavri {

namespace {

using Micros = int64_t;

// Monotonic, so a change of the wall clock neither expires a transfer nor keeps it alive.
Micros nowMicros() {
    return Clock::system().monotonicMicros();
}

// 50 ms, so at most 20 reports a second for a running transfer; the closing report in succeed
// ignores it.
constexpr Micros progressInterval = 50'000;
// How much of a refused download's body is kept for the error.
constexpr size_t errorBodyLimit = 64 * 1024;

// Why this code, not libcurl, ended a transfer. A callback can only tell libcurl to stop, so the
// real reason is kept here and looked at before libcurl's own result code.
enum class Abort {
    none,
    cancelled,
    sendTimeout,
    receiveTimeout,
    writeFailed,
    bodyTooLarge,
    shutDown
};

// One request from start to outcome. It has one owner at a time: the starting thread, then
// incoming_, then active_, then complete. libcurl holds plain pointers to it and into its request,
// so it must stay at one address and its body must not change while the handle is in use.
struct Transfer {
    uint64_t id = 0;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    HttpRequest request;
    HttpTransportHandler handler;
    HttpResponse response;
    // libcurl writes here through a pointer. An empty first byte means it left no text, and
    // collectFinished then falls back to the general text for the code.
    char errorText[CURL_ERROR_SIZE] = {};

    // The body of an accepted download, beside its file until it is complete.
    std::optional<AtomicFileWriter> file;
    // Decided anew at the end of each final header block: true only for a download whose status is
    // accepted.
    bool bodyToFile = false;
    std::uint64_t written = 0;

    // -1 until onConnected runs; up to then deadline() gives nothing.
    Micros connectedAt = -1;
    // Moved on by header lines, body chunks and upload progress, so the send and receive time-outs
    // limit silence, not the total time.
    Micros lastActivity = 0;
    curl_off_t lastUploaded = 0;
    // -1 differs from any real count, so a first report of 0 bytes still counts as a change.
    curl_off_t lastReceived = -1;
    Micros lastProgressAt = 0;
    bool sending = false;
    Abort abort = Abort::none;
    CancelToken::CallbackId cancelCallback = 0;

    // The handle goes before the header list it points to. By now it must have left the multi
    // handle, which collectFinished and finishAborted see to.
    ~Transfer() {
        if (easy)
            curl_easy_cleanup(easy);
        if (headerList)
            curl_slist_free_all(headerList);
    }

    std::string describe() const { return request.method + " " + redactedUrl(request.url); }

    // For example, with a receive time-out of 30 s and the last activity at 5,000,000, the
    // deadline is 35,000,000; a byte arriving at 6,000,000 moves it to 36,000,000.
    std::optional<Micros> deadline() const {
        if (connectedAt < 0)
            return std::nullopt;  // libcurl's connect time-out applies
        const auto& limit = sending ? request.sendTimeout : request.receiveTimeout;
        if (!limit)
            return std::nullopt;
        return lastActivity + std::chrono::duration_cast<std::chrono::microseconds>(*limit).count();
    }
};

// libcurl calls this on the I/O thread once for each header line, with text that has no closing
// null. Returning anything but the full size would make it fail the transfer.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    t->lastActivity = nowMicros();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx).
        t->response.headers = HttpHeaders();
        t->response.body.clear();
        // In "HTTP/1.1 204 No Content" the space is at 8, so parsing starts at 9 and stops after
        // 204. A line without a readable number leaves the status at 0.
        size_t space = line.find(' ');
        int status = 0;
        if (space != std::string_view::npos) {
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
        }
        t->response.status = status;
        return size * count;
    }
    // The blank line ends a header block. Blocks of an interim status such as 103 are passed over,
    // so onHeaders does not fire for them.
    if (line.empty()) {
        if (t->response.status >= 200) {
            t->bodyToFile =
                t->request.downloadPath && acceptsStatus(t->request, t->response.status);
            if (t->handler.onHeaders)
                t->handler.onHeaders();
        }
        return size * count;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return size * count;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    // Blanks around the value are not part of it: "Content-Length:  42 " is stored as "42".
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    t->response.headers.add(std::string(name), std::string(value));
    return size * count;
}

// Not synced: the wait for the disk would hold up every other transfer. Private: a download
// may be a package that is about to be installed, which nobody else may read or change.
void openDownloadFile(Transfer& t) {
    // Does nothing when the file is already open, so onBody can call it for each chunk and succeed
    // can call it once more for a body that had none.
    if (!t.file)
        t.file.emplace(*t.request.downloadPath,
                       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                       FileSync::none);
}

// Sends each chunk to one of three places: the error text of a refused download, the body in
// memory, or the download file. Returning the full count lets the transfer go on;
// CURL_WRITEFUNC_ERROR ends it, and the reason is left in abort for collectFinished.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    t->lastActivity = nowMicros();
    if (!t->bodyToFile) {
        if (t->request.downloadPath) {
            // With 65,000 bytes kept, 536 of the next 16,384 still fit and the rest is dropped.
            // The full count is returned all the same, so the transfer ends with its status
            // instead of a write error. The min keeps the unsigned subtraction from wrapping.
            size_t room = errorBodyLimit - std::min(errorBodyLimit, t->response.body.size());
            t->response.body.append(data, std::min(bytes, room));
            return bytes;
        }
        // Checked before appending: the body never holds more than the cap.
        if (bytes >
            t->request.maxBodyBytes - std::min(t->request.maxBodyBytes, t->response.body.size())) {
            t->abort = Abort::bodyTooLarge;
            return CURL_WRITEFUNC_ERROR;
        }
        t->response.body.append(data, bytes);
        return bytes;
    }
    // Compares with the room left instead of adding, which could overflow. With a limit of 1000
    // and 900 written, a chunk of 200 exceeds the 100 left and none of it is written.
    if (const auto& limit = t->request.maxDownloadBytes;
        limit && bytes > *limit - std::min(*limit, t->written)) {
        t->abort = Abort::bodyTooLarge;
        return CURL_WRITEFUNC_ERROR;
    }
    t->written += bytes;
    // A file error becomes a return code here, because an exception must not unwind through
    // libcurl's C frames.
    try {
        openDownloadFile(*t);
        t->file->append(std::string_view(data, bytes));
    } catch (const std::filesystem::filesystem_error&) {
        t->abort = Abort::writeFailed;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// libcurl also calls this when nothing moves, so only a changed upload count renews the activity
// time; otherwise a stalled upload would never reach its deadline. Downloads renew it in
// onHeaderLine and onBody.
int onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
               curl_off_t uploaded) {
    auto* t = static_cast<Transfer*>(user);
    Micros now = nowMicros();
    if (uploaded != t->lastUploaded) {
        t->lastUploaded = uploaded;
        t->lastActivity = now;
    }
    // Chooses which time-out applies: with 400 of 1000 bytes sent it is the send time-out, and at
    // 1000 of 1000 the receive time-out takes over.
    t->sending = t->connectedAt >= 0 && uploadTotal > 0 && uploaded < uploadTotal;
    // The caller's function runs on the I/O thread, so a slow one holds up every transfer. A total
    // of -1 stands for a length that is not known.
    if (t->request.onReceiveProgress && downloaded != t->lastReceived &&
        now - t->lastProgressAt >= progressInterval) {
        t->lastReceived = downloaded;
        t->lastProgressAt = now;
        t->request.onReceiveProgress(downloaded, downloadTotal > 0 ? downloadTotal : -1);
    }
    // Any other value except libcurl's own continue code would abort the transfer.
    return 0;
}

// Runs when a connection is ready, new or reused, and before the request goes out. It starts the
// idle clock and sets sending at once, so the right time-out applies even before the first
// progress call.
int onConnected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connectedAt = nowMicros();
    t->lastActivity = t->connectedAt;
    t->sending = !t->request.body.empty();
    return CURL_PREREQFUNC_OK;
}

// Used only when abort is none. A write error caused by onBody therefore never gets here, and is
// not reported as unknown.
HttpErrorKind kindOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            // Only the connect time-out is libcurl's; the others are ours.
            return HttpErrorKind::connectTimeout;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return HttpErrorKind::badCertificate;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            return HttpErrorKind::connectionError;
        default:
            return HttpErrorKind::unknown;
    }
}

std::string_view abortText(Abort abort) {
    switch (abort) {
        case Abort::cancelled:
            return "cancelled";
        case Abort::sendTimeout:
            return "send time-out";
        case Abort::receiveTimeout:
            return "receive time-out";
        case Abort::writeFailed:
            return "cannot write the download file";
        case Abort::shutDown:
            return "cancelled: the HTTP client has shut down";
        // Left open on purpose: abortError adds the limit and the unit.
        case Abort::bodyTooLarge:
            return "response body larger than";
        case Abort::none:
            break;
    }
    return "failed";
}

// Reads the request and abort, so it must be called before the transfer is moved into complete;
// the callers build the error on a line of its own for that reason.
std::exception_ptr abortError(const Transfer& t) {
    std::string message = t.describe() + ": " + std::string(abortText(t.abort));
    switch (t.abort) {
        case Abort::cancelled: {
            std::string reason =
                t.request.cancelToken ? t.request.cancelToken->reason() : std::string();
            if (!reason.empty())
                message += " (" + reason + ")";
            return std::make_exception_ptr(HttpError(HttpErrorKind::cancelled, message));
        }
        case Abort::shutDown:
            return std::make_exception_ptr(HttpError(HttpErrorKind::cancelled, message));
        case Abort::sendTimeout:
            return std::make_exception_ptr(HttpError(HttpErrorKind::sendTimeout, message));
        case Abort::receiveTimeout:
            return std::make_exception_ptr(HttpError(HttpErrorKind::receiveTimeout, message));
        case Abort::bodyTooLarge: {
            // Enough for the largest 64-bit number, which has 20 digits.
            char digits[24];
            // Names the limit that onBody applied: the download's when the body went to the file,
            // the one for bodies in memory otherwise. A limit of 1000 ends the message with
            // "larger than 1000 bytes".
            const std::uint64_t limit = t.bodyToFile && t.request.maxDownloadBytes
                                            ? *t.request.maxDownloadBytes
                                            : t.request.maxBodyBytes;
            auto [end, ec] = std::to_chars(digits, digits + sizeof digits, limit);
            message += " " + std::string(digits, end) + " bytes";
            return std::make_exception_ptr(HttpError(HttpErrorKind::bodyTooLarge, message));
        }
        default:
            return std::make_exception_ptr(HttpError(HttpErrorKind::unknown, message));
    }
}

// A line break inside a value would begin another header line in the request, and a null would cut
// off the C string handed to libcurl.
bool safeHeaderText(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// How long the shutdown waits for the I/O thread, and how long the end of a
// program that skipped the shutdown does.
constexpr std::chrono::milliseconds kStopBound{1000};
constexpr std::chrono::milliseconds kExitBound{200};

// Other threads only fill the queues, set the flags and wake the thread. The active transfers and
// the rest of the work on the multi handle belong to the I/O thread, since libcurl does not let
// two threads use one multi handle at once, apart from the wake-up call.
class CurlEngine {
  public:
    // Never destroyed: its thread may outlive a shutdown that ran out of time,
    // and a static destructor must not hand outcomes to awaiters whose event
    // loop is gone.
    static CurlEngine& instance() {
        static CurlEngine* const engine = [] {
            auto* made = new CurlEngine;
            // First used after the shutdown, it refuses every request.
            stopAtShutdown(
                "HTTP engine", ShutdownLayer::common, kStopBound,
                [made](std::chrono::milliseconds limit) { return made->stop(limit, true); });
            // A program that ends without the shutdown still stops the thread
            // before the TLS library's exit handlers (registered earlier, by
            // curl_global_init) run; the outcomes are dropped then, not handed over.
            std::atexit([] { instance().stop(kExitBound, false); });
            return made;
        }();
        return *engine;
    }

    // Takes over the transfer, either queued for the I/O thread or refused on the calling thread
    // with a shut-down error.
    void submit(std::unique_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                incoming_.push_back(std::move(transfer));
                // Null now means queued; a transfer still held after the block was refused. It is
                // completed outside the lock because complete takes the same mutex.
                transfer = nullptr;
            }
        }
        if (transfer) {
            transfer->abort = Abort::shutDown;
            auto error = abortError(*transfer);
            complete(std::move(transfer), HttpOutcome{std::nullopt, std::move(error)});
            return;
        }
        // Without this an idle I/O thread could leave the request waiting for up to 60 s.
        curl_multi_wakeup(multi_);
    }

    // Only notes the id, as the transfer may be in use on the I/O thread at this moment. An id
    // that has already finished does no harm: finishAborted finds nothing for it.
    void requestCancel(uint64_t id) {
        {
            std::lock_guard lock(mutex_);
            // The end of run finishes all that is left, so a late cancel has nothing to add.
            if (stopping_)
                return;
            cancels_.push_back(id);
        }
        curl_multi_wakeup(multi_);
    }

    // Ends every transfer, with its outcome handed over unless `handOver` is
    // false, and waits at most `limit` for the I/O thread to end. Requests
    // made afterwards fail at once.
    bool stop(std::chrono::milliseconds limit, bool handOver) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // Never set back, so a later stop that asks for the hand-over does not bring the
            // outcomes back.
            if (!handOver)
                dropOutcomes_ = true;
        }
        curl_multi_wakeup(multi_);
        return thread_.joinWithin(limit);
    }

    // Called from any thread that starts a request, hence atomic. The first id is 1.
    uint64_t nextId() { return ++lastId_; }

  private:
    // The multi handle is never cleaned up: a thread left behind by a stop that
    // ran out of time may still be using it.
    CurlEngine() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl_multi_init();
        // Comes last, because run uses the multi handle as soon as the thread starts.
        thread_ = ServiceThread([this] { run(); });
    }

    // The loop collects results before it checks deadlines, so a transfer that finished in this
    // round delivers its response even if its time has just run out. After a stop, the transfers
    // in flight and then the queued ones end with a shut-down error.
    void run() {
        setWorkerName("HttpIo");
        while (!stopping_) {
            takeCommands();
            int running = 0;
            curl_multi_perform(multi_, &running);
            collectFinished();
            enforceDeadlines();
            // Returns on socket activity, a wake-up or the time-out. A wake-up sent just before
            // the call is not lost: libcurl remembers it and returns at once.
            curl_multi_poll(multi_, nullptr, 0, pollTimeoutMs(), nullptr);
        }
        // The ids are copied first because finishAborted erases from the map, which would break a
        // loop running over it.
        std::vector<uint64_t> ids;
        for (auto& [id, transfer] : active_)
            ids.push_back(id);
        for (uint64_t id : ids)
            finishAborted(id, Abort::shutDown);
        std::vector<std::unique_ptr<Transfer>> incoming;
        {
            // stopping_ is already set, so submit adds nothing after this swap and no queued
            // request is left without an end.
            std::lock_guard lock(mutex_);
            incoming.swap(incoming_);
        }
        for (auto& transfer : incoming) {
            transfer->abort = Abort::shutDown;
            auto error = abortError(*transfer);
            complete(std::move(transfer), HttpOutcome{std::nullopt, std::move(error)});
        }
    }

    // Swapping the queues out keeps the lock short, and lets outcomes be handed over without it.
    void takeCommands() {
        std::vector<std::unique_ptr<Transfer>> incoming;
        std::vector<uint64_t> cancels;
        {
            std::lock_guard lock(mutex_);
            incoming.swap(incoming_);
            cancels.swap(cancels_);
        }
        // New transfers come before cancels, so that a request and its cancel taken in the same
        // round meet: the id is in active_ by the time it is looked up.
        for (auto& transfer : incoming) {
            uint64_t id = transfer->id;
            // A cancel whose id was taken before its transfer was queued found nothing to end; the
            // token still shows it here, and the request never reaches the network.
            if (transfer->request.cancelToken && transfer->request.cancelToken->isCancelled()) {
                transfer->abort = Abort::cancelled;
                auto error = abortError(*transfer);
                complete(std::move(transfer), HttpOutcome{std::nullopt, std::move(error)});
                continue;
            }
            CURLMcode added = curl_multi_add_handle(multi_, transfer->easy);
            if (added != CURLM_OK) {
                std::string message = transfer->describe() + ": " + curl_multi_strerror(added);
                complete(std::move(transfer),
                         HttpOutcome{std::nullopt, std::make_exception_ptr(HttpError(
                                                       HttpErrorKind::unknown, message))});
                continue;
            }
            // Only handles that the multi handle accepted get in here; finishAborted relies on
            // that when it removes them.
            active_.emplace(id, std::move(transfer));
        }
        for (uint64_t id : cancels)
            finishAborted(id, Abort::cancelled);
    }

    void collectFinished() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            // The pointer that configure stored with CURLOPT_PRIVATE leads from libcurl's handle
            // back to the transfer.
            Transfer* raw = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
            // Copied now, because the message is no longer valid once the handle has been removed.
            CURLcode code = message->data.result;
            auto it = active_.find(raw->id);
            if (it == active_.end())
                continue;
            std::unique_ptr<Transfer> transfer = std::move(it->second);
            active_.erase(it);
            curl_multi_remove_handle(multi_, transfer->easy);
            // Comes before the code: when onBody refuses a chunk, libcurl reports just a write
            // error, while abort knows whether the limit or the disk was the cause.
            if (transfer->abort != Abort::none) {
                auto error = abortError(*transfer);
                complete(std::move(transfer), HttpOutcome{std::nullopt, std::move(error)});
            } else if (code != CURLE_OK) {
                std::string text =
                    transfer->errorText[0] ? transfer->errorText : curl_easy_strerror(code);
                // configure has already refused a first address without https, so here the
                // protocol can only come from a redirect.
                if (code == CURLE_UNSUPPORTED_PROTOCOL && transfer->request.httpsOnly)
                    text = "refused a redirect off https";
                auto error = HttpError(kindOf(code), transfer->describe() + ": " + text);
                complete(std::move(transfer),
                         HttpOutcome{std::nullopt, std::make_exception_ptr(error)});
            } else {
                succeed(std::move(transfer));
            }
        }
    }

    // Finishes the file before it reports success, so a download that arrived whole but cannot be
    // committed still ends as an error.
    void succeed(std::unique_ptr<Transfer> transfer) {
        char* effective = nullptr;
        curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
        if (effective)
            transfer->response.url = effective;
        if (transfer->bodyToFile) {
            bool written = true;
            try {
                // An empty body never called onBody, so the file is opened here and an empty
                // download still leaves a file.
                openDownloadFile(*transfer);
                transfer->file->commit();
            } catch (const std::filesystem::filesystem_error&) {
                written = false;
            }
            transfer->file.reset();
            if (!written) {
                transfer->abort = Abort::writeFailed;
                auto abortErr = abortError(*transfer);
                complete(std::move(transfer), HttpOutcome{std::nullopt, std::move(abortErr)});
                return;
            }
        }
        // Not held back by the interval, so the last report always has both numbers equal, such as
        // 10,240 of 10,240.
        if (transfer->request.onReceiveProgress) {
            curl_off_t received = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
            transfer->request.onReceiveProgress(received, received);
        }
        HttpResponse response = std::move(transfer->response);
        complete(std::move(transfer), HttpOutcome{std::move(response), nullptr});
    }

    // Ends a transfer early, for a cancel, a deadline or a stop. An id that is not active has
    // already had its outcome, or never got in, and is ignored.
    void finishAborted(uint64_t id, Abort abort) {
        auto it = active_.find(id);
        if (it == active_.end())
            return;
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        active_.erase(it);
        curl_multi_remove_handle(multi_, transfer->easy);
        // A reason noted earlier by a callback wins: a body over its limit is still reported as
        // such when a cancel arrives in the same round.
        if (transfer->abort == Abort::none)
            transfer->abort = abort;
        auto error = abortError(*transfer);
        complete(std::move(transfer), HttpOutcome{std::nullopt, std::move(error)});
    }

    // Expired ids are gathered first, since finishing a transfer erases it from the map being
    // read. Transfers without a connection have no deadline here.
    void enforceDeadlines() {
        Micros now = nowMicros();
        std::vector<std::pair<uint64_t, Abort>> expired;
        for (auto& [id, transfer] : active_) {
            auto due = transfer->deadline();
            if (due && now >= *due)
                expired.emplace_back(
                    id, transfer->sending ? Abort::sendTimeout : Abort::receiveTimeout);
        }
        for (auto [id, abort] : expired)
            finishAborted(id, abort);
    }

    // The shortest of three waits: the upper bound, libcurl's own timer (-1 means it has none) and
    // the nearest deadline. With one active transfer, a timer of 250 ms and a deadline 40 ms away,
    // the result is 40.
    int pollTimeoutMs() {
        long curlTimeout = -1;
        curl_multi_timeout(multi_, &curlTimeout);
        // With nothing to do the thread sleeps until woken by a command.
        Micros wait = active_.empty() ? 60'000'000 : 1'000'000;
        if (curlTimeout >= 0)
            wait = std::min<Micros>(wait, Micros{curlTimeout} * 1000);
        Micros now = nowMicros();
        for (auto& [id, transfer] : active_) {
            // A deadline already past gives 0, so the poll does not wait at all.
            if (auto due = transfer->deadline())
                wait = std::min(wait, std::max<Micros>(0, *due - now));
        }
        // Rounded up: 1,500 µs become 2 ms. Rounding down would wake the thread before the
        // deadline and make it spin until then.
        return static_cast<int>((wait + 999) / 1000);
    }

    // Hands the outcome over; the transfer and its curl handle go away first,
    // so nothing of it is touched after the caller has its result.
    void complete(std::unique_ptr<Transfer> transfer, HttpOutcome outcome) {
        // Otherwise a token shared by many requests would go on holding a callback for each one
        // that has ended. An id of 0 means none was registered.
        if (transfer->request.cancelToken && transfer->cancelCallback) {
            transfer->request.cancelToken->removeCallback(transfer->cancelCallback);
        }
        auto onDone = std::move(transfer->handler.onDone);
        transfer.reset();
        bool drop = false;
        {
            // The lock covers only the flag. onDone runs without it, since it may start another
            // request, and submit would then wait for a mutex its own thread holds.
            std::lock_guard lock(mutex_);
            drop = dropOutcomes_;
        }
        if (onDone && !drop)
            onDone(std::move(outcome));
    }

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    // Both queues are guarded by mutex_ and emptied by the I/O thread.
    std::vector<std::unique_ptr<Transfer>> incoming_;
    std::vector<uint64_t> cancels_;
    std::map<uint64_t, std::unique_ptr<Transfer>> active_;  // I/O thread only
    std::atomic<uint64_t> lastId_{0};
    // Set under mutex_, so that no request is queued after the thread's last look.
    std::atomic<bool> stopping_{false};
    bool dropOutcomes_ = false;  // guarded by mutex_
    ServiceThread thread_;
};

// Cancel callbacks carry an id, not a pointer, because the transfer may be gone by the time the
// token fires.
void requestCancel(uint64_t id) {
    CurlEngine::instance().requestCancel(id);
}

// Prepares the handle on the starting thread, before the engine sees it. Returns null when it is
// ready, or the error to report; what was set up by then is freed with the transfer.
std::exception_ptr configure(Transfer& t) {
    const HttpRequest& r = t.request;
    CURL* e = t.easy;
    auto fail = [&t](const std::string& why) {
        return std::make_exception_ptr(
            HttpError(HttpErrorKind::unknown, t.describe() + ": " + why));
    };
    if (!safeHeaderText(r.url) || !safeHeaderText(r.method) || r.method.empty())
        return fail("invalid request line");
    if (r.httpsOnly && !startsWithIgnoringCase(r.url, "https://"))
        return fail("refused: not an https address");
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
    // Keeps libcurl from using signals for its time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A transfer ended while its name is being resolved leaves the resolver
    // thread to finish alone instead of holding up the I/O thread (and a stop).
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    const char* protocols = r.httpsOnly ? "https" : "http,https";
    // The same list applies to redirects, so a request that began on https cannot be led to plain
    // http when httpsOnly is set.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(r.maxRedirects));
    // Said outright although it is libcurl's default: a redirect to another
    // host, port or scheme must not carry the request's authorization header,
    // which holds an agent or measurement token.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (r.extraCaFile) {
        // The system's roots stay available through the default CA folder.
        curl_easy_setopt(e, CURLOPT_CAINFO, r.extraCaFile->c_str());
    }
    if (r.connectTimeout) {
        // libcurl reads 0 as its own default of 300 s, so a time-out of 0 is passed as 1 ms.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max<int64_t>(1, r.connectTimeout->count())));
    }

    // These three methods go through the body branch even when the body is empty, and so announce
    // a length of 0.
    const bool sendsBody =
        !r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
    // Setting only the method name would leave libcurl waiting for a body that a HEAD response
    // never has.
    if (r.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (!sendsBody) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        // A DELETE without a body, for instance, is handled like a GET and only the word on the
        // wire changes.
        if (r.method != "GET")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else {
        if (r.method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        // The size is given because the body may contain null bytes. libcurl does not copy the
        // data, so it must stay in the request until the transfer ends.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    }

    const bool hasContentType = r.headers.has("content-type");
    for (const auto& [name, value] : r.headers.entries()) {
        if (name.empty() || !safeHeaderText(name) || !safeHeaderText(value) ||
            name.find(':') != std::string::npos) {
            return fail("invalid header");
        }
        // libcurl sends "X-Note;" as a header with an empty value, whereas "X-Note:" would tell it
        // to leave that header out.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    // No interim "100 Continue" round trip before a body.
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    // libcurl would label every body as a form otherwise.
    if (sendsBody && !hasContentType)
        t.headerList = curl_slist_append(t.headerList, "Content-Type:");
    // libcurl keeps the pointer and does not copy the list; the transfer frees it after the
    // handle.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    return nullptr;
}

class CurlTransport final : public HttpTransport {
  public:
    // Runs on the caller's thread and does not wait for the network. A request that cannot be set
    // up gets its error through onDone before this returns.
    void start(HttpRequest request, HttpTransportHandler handler) override {
        CurlEngine& engine = CurlEngine::instance();
        auto transfer = std::make_unique<Transfer>();
        transfer->id = engine.nextId();
        transfer->request = std::move(request);
        transfer->handler = std::move(handler);
        transfer->easy = curl_easy_init();
        std::exception_ptr invalid =
            transfer->easy
                ? configure(*transfer)
                : std::make_exception_ptr(
                      HttpError(HttpErrorKind::unknown, transfer->describe() + ": no curl handle"));
        if (invalid) {
            // Moved out first, because the reset destroys the handler along with the transfer.
            auto onDone = std::move(transfer->handler.onDone);
            transfer.reset();
            onDone(HttpOutcome{std::nullopt, std::move(invalid)});
            return;
        }
        // Registered before submit, since after it the transfer belongs to the engine and may
        // already be gone.
        if (const auto& token = transfer->request.cancelToken) {
            // A cancel that comes before the engine has taken the transfer is
            // caught there by looking at the token once more.
            transfer->cancelCallback = token->onCancel([id = transfer->id] { requestCancel(id); });
        }
        engine.submit(std::move(transfer));
    }
};

}  // namespace

// One object serves all callers, as it holds no state of its own. The engine and its thread begin
// with the first request, not here.
std::shared_ptr<HttpTransport> curlHttpTransport() {
    static auto transport = std::make_shared<CurlTransport>();
    return transport;
}

}  // namespace tavri
