// tavri_database/port_registry: the process-wide registry of named ports through which
// every connection of the process finds the one store worker.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavri::sql {
class Connection;
}

namespace tavri::store {

// The opening failed; every statement and stream of the connection reports this.
class StoreOpenError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One unit of work for the worker thread. `run` gets the open database, then `complete`
// runs once the watchers have been told of the job's committed changes (so a caller that
// sees the result can rely on its streams having been told). `fail` is called instead when
// the database could not be opened or the job is not run (its connection is gone or the
// store is shutting down); it may then run on the thread that submitted the job.
struct Job {
    std::function<void(sql::Connection&)> run;
    std::function<void(std::exception_ptr)> fail;
    std::function<void()> complete;
    // Only a listener wants the outcome (a watched query): once its connection is gone or the
    // store is shutting down, the job is dropped instead of run.
    bool discardable = false;
};

// A client's session with a worker.
class WorkerLink {
  public:
    virtual ~WorkerLink() = default;
    virtual void submit(Job job) = 0;
    // Ends the session once every job submitted before has run; `done` is called on the
    // worker thread with whether this was the worker's last client (the worker then stops).
    virtual void disconnect(std::function<void(bool lastClient)> done) = 0;
    // Ends the session without waiting for it: the worker runs the jobs still queued (drops
    // the discardable ones) and, when this was its last client, closes the file and ends on
    // its own. A link destroyed without a disconnect is released.
    virtual void release() = 0;
    // Waits until the worker thread has ended (only after a last disconnect).
    virtual void join() = 0;
};

// What a connection asks of the worker it connects to.
struct ConnectRequest {
    std::filesystem::path databasePath;
    // Called on the worker thread with the tables changed by each committed write.
    std::function<void(const std::vector<std::string>& tables)> onTablesChanged;
};

// A worker that is shutting down refuses new clients; the opener looks the name up again.
class WorkerGone : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class NamedPort {
  public:
    virtual ~NamedPort() = default;
};

// The port on which a worker accepts connections.
class WorkerPort : public NamedPort {
  public:
    // The session, or nullptr when the worker did not accept within `limit`. Throws
    // WorkerGone when the worker is stopping and another error when it refuses the request.
    virtual std::shared_ptr<WorkerLink> connect(const ConnectRequest& request,
                                                std::chrono::milliseconds limit) = 0;
};

// The port that tells whether a worker lives.
class ControlPort : public NamedPort {
  public:
    // Whether the worker answered within `limit`.
    virtual bool ping(std::chrono::milliseconds limit) = 0;
};

class PortRegistry {
  public:
    static PortRegistry& instance();

    // Registers `port` under `name` unless the name is taken: the exclusive step.
    bool registerPort(const std::string& name, std::shared_ptr<NamedPort> port);
    std::shared_ptr<NamedPort> lookup(const std::string& name) const;
    void remove(const std::string& name);
    // Removes the entry only while it still holds `port` (a newer registration stays).
    void removeIfSame(const std::string& name, const std::shared_ptr<NamedPort>& port);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<NamedPort>> ports_;
};

}  // namespace tavri::store
