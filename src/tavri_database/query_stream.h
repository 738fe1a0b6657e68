// tavri_database/query_stream: the streams of watched queries and their subscriptions.
#pragma once

#include "tavri_common/async/subscription.h"
#include "tavri_database/detail/jobs.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavri::store {

using Subscription = tavri::Subscription;

// A query that delivers its result when listened to and again after every committed change
// to one of `tables` (never after a rollback). A failing run delivers its error and the
// listener stays: the next change runs the query again.
template <typename T>
class QueryStream {
  public:
    using Query = std::function<T(sql::Connection&)>;
    using OnData = std::function<void(const T&)>;
    using OnShared = std::function<void(const std::shared_ptr<const T>&)>;
    using OnError = std::function<void(std::exception_ptr)>;

    QueryStream(std::shared_ptr<StoreConnection> connection, std::vector<std::string> tables,
                Query query)
        : connection_(std::move(connection)),
          tables_(std::move(tables)),
          query_(std::move(query)) {}

    [[nodiscard]] Subscription listen(OnData onData, OnError onError = {}) const {
        OnShared shared;
        if (onData)
            shared = [onData = std::move(onData)](const std::shared_ptr<const T>& result) {
                onData(*result);
            };
        return listenShared(std::move(shared), std::move(onError));
    }

    // As listen, handing over the result itself: a listener that keeps a large result holds
    // it without a copy.
    [[nodiscard]] Subscription listenShared(OnShared onData, OnError onError = {}) const {
        auto watcher = std::make_shared<detail::QueryWatcher<T>>(
            connection_, tables_, query_, std::move(onData), std::move(onError));
        connection_->addWatcher(watcher);
        watcher->run();
        return Subscription([watcher] { watcher->active = false; });
    }

    const std::vector<std::string>& tables() const { return tables_; }

  private:
    std::shared_ptr<StoreConnection> connection_;
    std::vector<std::string> tables_;
    Query query_;
};

}  // namespace tavri::store
