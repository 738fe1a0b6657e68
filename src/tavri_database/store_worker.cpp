#include "tavri_database/store_worker.h"

#include "tavri_common/logging.h"
#include "tavri_database/detail/store_threads.h"
#include "tavri_database/sql.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <utility>

namespace tavri::store {

// Runs a callback of a client; nothing it throws may end the worker loop, which would leave
// a registered name that still answers the ping.
namespace {
template <typename F>
void guarded(F&& fn) noexcept {
    try {
        fn();
    } catch (...) {
    }
}
}  // namespace

class StoreWorker : public std::enable_shared_from_this<StoreWorker> {
  public:
    StoreWorker(std::string name, std::filesystem::path path, OpenStrategy strategy)
        : name_(std::move(name)),
          controlName_(name_ + "/control"),
          path_(std::move(path)),
          strategy_(std::move(strategy)) {}

    void start(std::promise<std::shared_ptr<WorkerPort>> reply) {
        std::weak_ptr<StoreWorker> weak = weak_from_this();
        detail::StoreThreadHooks hooks;
        hooks.stop = [weak] {
            if (auto worker = weak.lock())
                worker->requestStop();
        };
        hooks.abandon = [weak] {
            if (auto worker = weak.lock())
                worker->abandon();
        };
        // Whoever lets go last, the worker outlives its thread's work.
        auto replyPort =
            std::make_shared<std::promise<std::shared_ptr<WorkerPort>>>(std::move(reply));
        thread_ = detail::startStoreThread(
            [self = shared_from_this(), replyPort] { self->main(std::move(*replyPort)); },
            std::move(hooks));
    }

    void join() { detail::joinStoreThread(thread_); }

    std::shared_ptr<WorkerLink> accept(const ConnectRequest& request);
    bool alive() const { return alive_.load(); }

    void enqueue(int client, Job job) {
        {
            std::lock_guard lock(mutex_);
            if (!ended_ && !stopping_) {
                queue_.push_back(Entry{client, Entry::Kind::work, std::move(job), {}});
                wake_.notify_one();
                return;
            }
        }
        refuse(job);
    }
    void enqueueDisconnect(int client, std::function<void(bool)> done) {
        {
            std::lock_guard lock(mutex_);
            if (!ended_) {
                queue_.push_back(Entry{client, Entry::Kind::disconnect, {}, std::move(done)});
                wake_.notify_one();
                return;
            }
        }
        guarded([&] { done(false); });
    }
    void enqueueRelease(int client) {
        std::lock_guard lock(mutex_);
        if (ended_)
            return;
        released_.insert(client);
        queue_.push_back(Entry{client, Entry::Kind::release, {}, {}});
        wake_.notify_one();
    }

    // Shutdown: no new jobs; what is queued runs (discardable jobs are dropped), then the
    // worker closes its file and ends, whether or not clients are still connected.
    void requestStop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        accepting_ = false;
        wake_.notify_one();
    }
    // The shutdown's limit has passed: the statement running stops at its next step and
    // nothing more is run.
    void abandon() {
        abandoned_ = true;
        requestStop();
    }

  private:
    struct Entry {
        int client;
        enum class Kind { work, disconnect, release } kind;
        Job job;
        std::function<void(bool)> disconnected;
    };

    class Port;
    class Control;
    class Client;

    void main(std::promise<std::shared_ptr<WorkerPort>> reply);
    void serve();
    bool dropped(const Entry& entry);
    void runJob(Entry& entry);
    sql::Connection& ensureOpen();
    void publishChanges();
    void installHooks(sqlite3* db);
    static void refuse(Job& job) {
        if (job.fail) {
            auto error = std::make_exception_ptr(StoreOpenError("The store worker has stopped"));
            guarded([&] { job.fail(error); });
        }
    }

    const std::string name_;
    const std::string controlName_;
    const std::filesystem::path path_;
    const OpenStrategy strategy_;

    detail::StoreThreadId thread_ = 0;
    std::atomic<bool> alive_{false};
    std::atomic<bool> abandoned_{false};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    bool accepting_ = true;
    bool stopping_ = false;
    bool ended_ = false;
    int clients_ = 0;
    int nextClient_ = 1;
    std::set<int> released_;
    std::map<int, std::function<void(const std::vector<std::string>&)>> listeners_;

    std::shared_ptr<NamedPort> port_;
    std::shared_ptr<NamedPort> control_;

    // Worker thread only.
    std::unique_ptr<sql::Connection> db_;
    std::exception_ptr openError_;
    std::set<std::string> pending_;    // changed in the open transaction
    std::set<std::string> committed_;  // changed and committed, not yet told
};

class StoreWorker::Port : public WorkerPort {
  public:
    explicit Port(std::weak_ptr<StoreWorker> worker) : worker_(std::move(worker)) {}
    std::shared_ptr<WorkerLink> connect(const ConnectRequest& request,
                                        std::chrono::milliseconds) override {
        // Accepting never waits for SQL work, so the limit is never reached here.
        auto worker = worker_.lock();
        if (!worker)
            throw WorkerGone("The store worker has ended");
        return worker->accept(request);
    }

  private:
    std::weak_ptr<StoreWorker> worker_;
};

// Answered from the worker's state, not from its job queue: a worker busy with a long
// upgrade is still alive.
class StoreWorker::Control : public ControlPort {
  public:
    explicit Control(std::weak_ptr<StoreWorker> worker) : worker_(std::move(worker)) {}
    bool ping(std::chrono::milliseconds) override {
        auto worker = worker_.lock();
        return worker && worker->alive();
    }

  private:
    std::weak_ptr<StoreWorker> worker_;
};

class StoreWorker::Client : public WorkerLink {
  public:
    Client(std::shared_ptr<StoreWorker> worker, int id) : worker_(std::move(worker)), id_(id) {}
    ~Client() override { release(); }
    void submit(Job job) override { worker_->enqueue(id_, std::move(job)); }
    void disconnect(std::function<void(bool)> done) override {
        if (ended_.exchange(true)) {
            guarded([&] { done(false); });
            return;
        }
        worker_->enqueueDisconnect(id_, std::move(done));
    }
    void release() override {
        if (!ended_.exchange(true))
            worker_->enqueueRelease(id_);
    }
    void join() override { worker_->join(); }

  private:
    std::shared_ptr<StoreWorker> worker_;
    int id_;
    std::atomic<bool> ended_{false};  // the session's end is queued
};

std::shared_ptr<WorkerLink> StoreWorker::accept(const ConnectRequest& request) {
    std::error_code ec;
    const bool sameFile = std::filesystem::weakly_canonical(request.databasePath, ec) ==
                          std::filesystem::weakly_canonical(path_, ec);
    std::lock_guard lock(mutex_);
    if (!accepting_)
        throw WorkerGone("The store worker is shutting down");
    if (!sameFile && request.databasePath != path_) {
        throw std::runtime_error("The store worker \"" + name_ + "\" serves \"" + path_.string() +
                                 "\", not \"" + request.databasePath.string() + "\"");
    }
    const int id = nextClient_++;
    ++clients_;
    if (request.onTablesChanged)
        listeners_.emplace(id, request.onTablesChanged);
    return std::make_shared<Client>(shared_from_this(), id);
}

void StoreWorker::main(std::promise<std::shared_ptr<WorkerPort>> reply) {
    auto& registry = PortRegistry::instance();
    auto port = std::make_shared<Port>(weak_from_this());
    if (!registry.registerPort(name_, port)) {
        // Another worker took the name first; the starter connects to that one.
        {
            std::lock_guard lock(mutex_);
            accepting_ = false;
            ended_ = true;
        }
        reply.set_value(nullptr);
        return;
    }
    port_ = port;
    control_ = std::make_shared<Control>(weak_from_this());
    alive_ = true;
    // Both names stand before the starter hears of the port: a connection it opens may
    // ping the worker at once, and must not find a dead worker's control port, or none.
    registry.remove(controlName_);
    registry.registerPort(controlName_, control_);
    reply.set_value(port);
    serve();
}

void StoreWorker::serve() {
    auto& registry = PortRegistry::instance();
    std::function<void(bool)> lastDisconnected;
    while (true) {
        Entry entry;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty())
                break;  // shutting down, and everything queued has been dealt with
            entry = std::move(queue_.front());
            queue_.pop_front();
        }
        if (entry.kind == Entry::Kind::work) {
            runJob(entry);
            continue;
        }
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            listeners_.erase(entry.client);
            released_.erase(entry.client);
            last = --clients_ == 0;
            if (last)
                accepting_ = false;  // in the same step: no one joins a worker that is leaving
        }
        if (last) {
            lastDisconnected = std::move(entry.disconnected);
            break;
        }
        if (entry.disconnected)
            guarded([&] { entry.disconnected(false); });
    }

    // From here on nothing is queued: later jobs are refused where they are submitted.
    std::deque<Entry> left;
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        ended_ = true;
        left = std::exchange(queue_, {});
    }
    registry.removeIfSame(name_, port_);
    registry.removeIfSame(controlName_, control_);
    alive_ = false;
    db_.reset();
    if (lastDisconnected)
        guarded([&] { lastDisconnected(true); });
    for (auto& entry : left) {
        if (entry.kind == Entry::Kind::work)
            refuse(entry.job);
        else if (entry.disconnected)
            guarded([&] { entry.disconnected(false); });
    }
}

bool StoreWorker::dropped(const Entry& entry) {
    if (abandoned_)
        return true;
    if (!entry.job.discardable)
        return false;
    std::lock_guard lock(mutex_);
    return stopping_ || released_.contains(entry.client);
}

void StoreWorker::runJob(Entry& entry) {
    if (dropped(entry)) {
        refuse(entry.job);
        return;
    }
    sql::Connection* db = nullptr;
    try {
        db = &ensureOpen();
    } catch (...) {
        auto error = std::current_exception();
        if (entry.job.fail)
            guarded([&] { entry.job.fail(error); });
        return;
    }
    try {
        entry.job.run(*db);
    } catch (...) {
        // Jobs deliver their own errors; nothing may end the worker.
    }
    guarded([&] { publishChanges(); });
    if (entry.job.complete)
        guarded([&] { entry.job.complete(); });
}

sql::Connection& StoreWorker::ensureOpen() {
    if (openError_)
        std::rethrow_exception(openError_);
    if (!db_) {
        try {
            auto db = std::make_unique<sql::Connection>(path_);
            // An abandoned worker stops the statement it runs (an upgrade's too) at its next
            // steps; the statement's transaction is rolled back as after any failure.
            sqlite3_progress_handler(
                db->handle(), 1000,
                [](void* self) {
                    return static_cast<StoreWorker*>(self)->abandoned_.load() ? 1 : 0;
                },
                this);
            if (strategy_)
                strategy_(*db);
            installHooks(db->handle());
            db_ = std::move(db);
        } catch (...) {
            openError_ = std::current_exception();
            Logger::get("TavriDatabase")
                .severe("Unable to open the database file " + path_.string(), openError_);
            throw;
        }
    }
    return *db_;
}

void StoreWorker::installHooks(sqlite3* db) {
    // An unconditional DELETE would otherwise empty the table without telling the update
    // hook; answering "ignore" for deletes makes SQLite remove the rows one by one.
    sqlite3_set_authorizer(
        db,
        [](void*, int action, const char*, const char*, const char*, const char*) {
            return action == SQLITE_DELETE ? SQLITE_IGNORE : SQLITE_OK;
        },
        nullptr);
    sqlite3_update_hook(
        db,
        [](void* self, int, const char*, const char* table, sqlite3_int64) {
            static_cast<StoreWorker*>(self)->pending_.insert(table);
        },
        this);
    sqlite3_commit_hook(
        db,
        [](void* self) {
            auto* worker = static_cast<StoreWorker*>(self);
            worker->committed_.merge(worker->pending_);
            worker->pending_.clear();
            return 0;
        },
        this);
    sqlite3_rollback_hook(
        db, [](void* self) { static_cast<StoreWorker*>(self)->pending_.clear(); }, this);
}

void StoreWorker::publishChanges() {
    // Changes of a statement that failed outside a transaction were never committed.
    if (db_ && !db_->inTransaction())
        pending_.clear();
    if (committed_.empty())
        return;
    std::vector<std::string> tables(committed_.begin(), committed_.end());
    committed_.clear();
    std::vector<std::function<void(const std::vector<std::string>&)>> listeners;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, listener] : listeners_)
            listeners.push_back(listener);
    }
    for (auto& listener : listeners)
        listener(tables);
}

void WorkerStart::join() {
    if (worker)
        worker->join();
}

WorkerStart startStoreWorker(std::string name, std::filesystem::path path, OpenStrategy strategy) {
    if (detail::storeShutdownRunning())
        throw StoreOpenError("The store is shutting down");
    auto worker =
        std::make_shared<StoreWorker>(std::move(name), std::move(path), std::move(strategy));
    std::promise<std::shared_ptr<WorkerPort>> reply;
    WorkerStart start{worker, reply.get_future()};
    worker->start(std::move(reply));
    return start;
}

}  // namespace tavri::store
