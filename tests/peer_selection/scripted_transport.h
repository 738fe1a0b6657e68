// An HTTP transport that answers from a script on the test's thread, moving a fake clock
// to each answer's due time, for the selection's tests where timing and per-host answers must be
// exact.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tavri_common/clock.h"
#include "tavri_common/http_client.h"

namespace tavri::test {

struct ScriptedAnswer {
    int status = 200;
    std::string body;
    int64_t delayMs = 0;
    bool fail = false;  // a connection error instead of a response
};

class ScriptedTransport final : public HttpTransport {
  public:
    // script(url, how many times this URL was asked before) -> the answer.
    using Script = std::function<ScriptedAnswer(const HttpRequest&, int)>;

    ScriptedTransport(FakeClock& clock, Script script)
        : clock_(clock), script_(std::move(script)) {}

    void start(HttpRequest request, HttpTransportHandler handler) override {
        int previous;
        {
            std::lock_guard lock(mutex_);
            previous = calls_[request.url]++;
        }
        const ScriptedAnswer answer = script_(request, previous);
        HttpOutcome outcome;
        if (answer.fail) {
            outcome.error =
                std::make_exception_ptr(HttpError(HttpErrorKind::connectionError, "refused"));
        } else {
            HttpResponse response;
            response.status = answer.status;
            response.body = answer.body;
            response.url = request.url;
            if (acceptsStatus(request, answer.status)) {
                outcome.response = std::move(response);
            } else {
                auto shared = std::make_shared<const HttpResponse>(response);
                outcome.error = std::make_exception_ptr(
                    HttpError(HttpErrorKind::badResponse, "bad status", shared));
            }
        }
        // Answers come on a later turn of the loop, in the order of their due times,
        // the clock moved to each one's time: requests started together overlap.
        pending_.push_back(Pending{clock_.monotonicMicros() + answer.delayMs * 1000,
                                   std::move(handler.onDone), std::move(outcome)});
        if (pending_.size() == 1) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this] { flush(); }, Qt::QueuedConnection);
        }
    }

    int calls(const std::string& url) const {
        std::lock_guard lock(mutex_);
        auto it = calls_.find(url);
        return it == calls_.end() ? 0 : it->second;
    }

  private:
    struct Pending {
        int64_t dueMicros;
        std::function<void(HttpOutcome)> onDone;
        HttpOutcome outcome;
    };

    void flush() {
        auto due = std::exchange(pending_, {});
        std::stable_sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) {
            return a.dueMicros < b.dueMicros;
        });
        for (auto& item : due) {
            if (item.dueMicros > clock_.monotonicMicros())
                clock_.advanceMicros(item.dueMicros - clock_.monotonicMicros());
            item.onDone(std::move(item.outcome));
        }
    }

    std::vector<Pending> pending_;
    FakeClock& clock_;
    Script script_;
    mutable std::mutex mutex_;
    std::map<std::string, int> calls_;
};

}  // namespace tavri::test
