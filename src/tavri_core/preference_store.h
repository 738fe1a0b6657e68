// tavri_core/preference_store: the key-value preference store of the program, one JSON
// object in a file of the user's configuration folder, every key under one common prefix.
//
// The file holds the agent token, so it is only ever replaced whole (a temporary file,
// fsync, rename) with mode 0600. It is read by the store's first call; afterwards the store
// answers from memory. A file that cannot be opened or read, or is no regular file (a FIFO is
// never waited on), fails the call and stays where it is, and the next call reads it again: only
// content that does not parse is moved aside, to "<file>.unreadable" or, when that is taken,
// the first free "<file>.unreadable.<n>". All file
// work runs on a small worker thread of the store, one job after the other in the order the calls
// were made, and each write saves the whole map as it stands after every earlier call: a write that
// nobody awaits can never put back an older copy. Results come back on the caller's event loop.
// The process's store is a step of the program's shutdown: its worker has ended, or been given
// up, before the application object goes.
#pragma once

#include "tavri_common/json.h"

#include <QCoroTask>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>

namespace tavri {

// A stored value read as a type it does not have.
class PreferenceTypeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A call made after the store was stopped, or still waiting when its worker was given up.
class PreferenceStoreStopped : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class PreferenceStore : public std::enable_shared_from_this<PreferenceStore> {
  public:
    static constexpr std::string_view defaultPrefix = "tavri_desktop.";
    // How long the shutdown waits for the process's store to write what is queued.
    static constexpr std::chrono::milliseconds stopLimit{1000};

    // "tavri/preferences.json" in the user's configuration folder ($XDG_CONFIG_HOME, else
    // $HOME/.config, absolute paths only); throws std::runtime_error when neither is known.
    static std::filesystem::path defaultFile();

    // The prefix of the process's store. Start-up sets it before the first access; once the
    // store was used, a different prefix throws std::logic_error (the same one is accepted).
    static void setPrefix(std::string prefix);
    // The process's one store, opened on the first call.
    static std::shared_ptr<PreferenceStore> instance();
    // Forgets the process's store so that the next access opens `file` (the default file
    // when none) and reads it afresh; the prefix may then be set again. Writes of the old
    // store still land, but a caller should await them first. For tests and tools.
    static void resetInstance(std::optional<std::filesystem::path> file = std::nullopt);

    // The system calls a store reads its file with. Tests replace them to fail the open or the
    // read, which file modes cannot do for root.
    struct FileReadCalls {
        std::function<int(const char* path, int flags)> open;
        std::function<ssize_t(int fd, void* buffer, std::size_t size)> read;
    };
    // Every later read of a store's file goes through `calls`; none puts the system's back.
    static void setFileReadCalls(std::optional<FileReadCalls> calls);

    // A store of its own over `file`. The file is read on the worker, by the first job.
    static std::shared_ptr<PreferenceStore> open(std::filesystem::path file, std::string prefix);
    // Runs every job already queued, then ends the worker.
    ~PreferenceStore();

    // Ends the worker within `limit`: later calls fail at once with PreferenceStoreStopped, and
    // what is queued is still written. A worker still busy at the limit (a disk that holds a
    // write) is given up: every call still waiting fails now, the worker starts no other job
    // once the one it is in ends, and the store, which it still uses, is kept for the rest of
    // the process. True when the worker ended in time. On the thread the calls come from; a
    // second stop only waits again.
    bool stop(std::chrono::milliseconds limit);
    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    const std::filesystem::path& file() const { return file_; }
    const std::string& prefix() const { return prefix_; }

    // Keys are given without the prefix. A value keeps its JSON type. Each call fails with a
    // std::system_error naming the file and the cause while the file cannot be read.
    QCoro::Task<std::optional<Json>> get(std::string key);
    // Completes once the file holding the new value is in place; a failed write leaves the
    // file and the stored values as they were.
    QCoro::Task<void> set(std::string key, Json value);
    // Nothing is written when the key is absent.
    QCoro::Task<void> remove(std::string key);

  private:
    // The worker's side: the values (with prefixed keys) and their file.
    class Contents;
    struct Job {
        std::function<void(Contents&)> run;
        // Fails the call's waiter unless it was answered; from any thread.
        std::function<void()> abandon;
    };
    template <typename T>
    class JobAwaiter;
    template <typename T>
    static QCoro::Task<T> submit(std::shared_ptr<PreferenceStore> store,
                                 std::function<T(Contents&)> job);

    PreferenceStore(std::filesystem::path file, std::string prefix);
    // False once the store is stopping: the job is not taken.
    bool enqueue(Job job);
    void work();

    const std::filesystem::path file_;
    const std::string prefix_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ended_;
    std::deque<Job> jobs_;
    // The waiter of the job the worker is in.
    std::function<void()> running_;
    bool stopping_ = false;
    bool givenUp_ = false;
    bool workerEnded_ = false;
    std::thread worker_;
};

}  // namespace tavri
