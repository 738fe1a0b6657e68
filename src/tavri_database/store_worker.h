// tavri_database/store_worker: the one background thread that owns the SQLite handle of
// the store's file and runs the jobs of every connection of the process, one at a time.
#pragma once

#include "tavri_database/port_registry.h"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace tavri::store {

// Runs once on the worker thread when the file is first opened (creation or upgrade);
// when it throws, the worker keeps the error and every later open fails with it.
using OpenStrategy = std::function<void(sql::Connection&)>;

class StoreWorker;

// A started worker: `port` gives the worker's port once it registered its name, or nullptr
// when the name was taken (the worker has ended; call `join`).
struct WorkerStart {
    std::shared_ptr<StoreWorker> worker;
    std::future<std::shared_ptr<WorkerPort>> port;
    void join();
};

// Starts a worker that registers itself as `name` (and `name` + "/control" for its liveness
// ping) and serves the file at `path`, opened when the first job needs it.
WorkerStart startStoreWorker(std::string name, std::filesystem::path path, OpenStrategy strategy);

}  // namespace tavri::store
