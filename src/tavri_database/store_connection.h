// tavri_database/store_connection: a connection of the UI side to the store worker.
//
// Created on an event-loop thread; it starts opening on the next turn of that loop and
// accepts jobs at once, holding them until it is open. Jobs report back on the same loop
// through the connection's executor (detail/jobs.h makes awaitables and watched queries of
// them). Nothing here blocks the loop.
#pragma once

#include "tavri_common/async/loop_executor.h"
#include "tavri_database/port_registry.h"
#include "tavri_database/store_worker.h"

#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavri::store {

struct StoreOptions {
    // The file; throws when it cannot be determined (the opening then fails with that error).
    std::function<std::filesystem::path()> databasePath;
    // Process-wide preparation run once before the first opening (may throw).
    std::function<void()> prepareProcess;
    std::string workerName;
    OpenStrategy openStrategy;
    std::chrono::milliseconds connectLimit{1000};
    std::chrono::milliseconds pingLimit{500};
    std::chrono::milliseconds workerStartLimit{10000};
    // Passes through the registry after the first before the opening gives up.
    int maxRetries = 10;
};

class TableWatcher {
  public:
    virtual ~TableWatcher() = default;
    virtual void tablesChanged(const std::vector<std::string>& tables) = 0;  // loop thread
};

class StoreConnection : public std::enable_shared_from_this<StoreConnection> {
  public:
    enum class State { opening, open, failed, closed };

    static std::shared_ptr<StoreConnection> create(StoreOptions options);
    // Never waits: a connection not closed hands what it still has to the worker, which runs
    // the queued jobs (drops the discardable ones) and closes the file itself when this was
    // its last client. An opening still under way does the same once it ends.
    ~StoreConnection();
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    State state() const { return state_; }
    const std::shared_ptr<LoopExecutor>& executor() const { return executor_; }

    // Loop thread. The job's own handlers report its outcome.
    void submit(Job job);
    // Ends the connection once every job submitted before has run; `done` runs on the loop.
    void close(std::function<void()> done);

    void addWatcher(const std::shared_ptr<TableWatcher>& watcher);

  private:
    struct Opening;

    explicit StoreConnection(StoreOptions options);
    void startOpening();
    void finishOpening(std::exception_ptr error);
    void tablesChanged(const std::vector<std::string>& tables);
    void disconnectNow(std::function<void()> done);

    std::shared_ptr<const StoreOptions> options_;
    std::shared_ptr<LoopExecutor> executor_;
    State state_ = State::opening;
    std::exception_ptr error_;
    std::shared_ptr<WorkerLink> link_;
    std::deque<Job> pending_;
    std::vector<std::function<void()>> pendingCloses_;
    std::vector<std::weak_ptr<TableWatcher>> watchers_;
    // Shared with the opening's thread, which may outlive the connection.
    std::shared_ptr<Opening> opening_;
};

}  // namespace tavri::store
