#include "tavri_core/preference_store.h"

#include "tavri_common/async/loop_executor.h"
#include "tavri_common/file_writer.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_common/shutdown.h"
#include "tavri_common/user_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <coroutine>
#include <exception>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavri {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

Logger& logger() {
    return Logger::get("PreferenceStore");
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The names files are set aside under: "<file>.unreadable", then "<file>.unreadable.1" and up.
constexpr int kSetAsideNames = 1000;

fs::path setAsideName(const fs::path& file, int index) {
    std::string name = file.string() + ".unreadable";
    if (index > 0)
        name += "." + number::integerText(index);
    return name;
}

// A file that is not a JSON object is kept for a person to look at, out of the store's way,
// beside any set aside before.
void setAside(const fs::path& file) {
    std::string cause = "every name for it is taken";
    try {
        for (int index = 0; index < kSetAsideNames; ++index) {
            const fs::path aside = setAsideName(file, index);
            if (renameUnlessPresent(file, aside)) {
                logger().warning("The preference file " + file.string() +
                                 " is not a JSON object; moved it to " + aside.string() +
                                 " and starting with no preferences");
                return;
            }
        }
    } catch (const fs::filesystem_error& error) {
        cause = error.code().message();
    }
    logger().warning("The preference file " + file.string() +
                     " is not a JSON object and could not be moved aside (" + cause +
                     "); starting with no preferences");
}

struct ReadCallsSetting {
    std::mutex mutex;
    std::optional<PreferenceStore::FileReadCalls> calls;
};

ReadCallsSetting& readCallsSetting() {
    static ReadCallsSetting setting;
    return setting;
}

PreferenceStore::FileReadCalls fileReadCalls() {
    ReadCallsSetting& setting = readCallsSetting();
    std::lock_guard lock(setting.mutex);
    if (setting.calls)
        return *setting.calls;
    return {[](const char* path, int flags) { return ::open(path, flags); },
            [](int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }};
}

// The whole file, or none when it does not exist; throws when it cannot be read.
std::optional<std::string> readFile(const fs::path& file) {
    const std::string failure = "cannot read the preference file " + file.string();
    const PreferenceStore::FileReadCalls calls = fileReadCalls();
    // Without blocking: a FIFO in the file's place would hold the start-up up for good.
    const int fd = calls.open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // No file, or a place where none can be: nothing stored yet.
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::nullopt;
    if (fd < 0)
        throwErrno(errno, failure);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int cause = errno;
        ::close(fd);
        throwErrno(cause, failure);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throwErrno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL,
                   failure + ", which is not a regular file");
    }
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t n = calls.read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int cause = errno;
            ::close(fd);
            throwErrno(cause, failure);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// An open or read failure passes to the caller with the file left where it is: it may hold
// the agent identity, and reading it as empty would register a new agent.
Json load(const fs::path& file) {
    const std::optional<std::string> text = readFile(file);
    if (!text)
        return Json::object();
    Json values = Json::parse(*text, nullptr, false);
    if (values.is_discarded() || !values.is_object()) {
        setAside(file);
        return Json::object();
    }
    return values;
}

struct SharedStore {
    std::mutex mutex;
    std::string prefix{PreferenceStore::defaultPrefix};
    std::optional<fs::path> file;
    std::shared_ptr<PreferenceStore> store;
    // The shutdown has stopped the store: one opened afterwards takes no call either.
    bool stopped = false;
};

SharedStore& sharedStore() {
    static SharedStore shared;
    return shared;
}

bool stopProcessStore(std::chrono::milliseconds limit) {
    std::shared_ptr<PreferenceStore> store;
    {
        SharedStore& shared = sharedStore();
        std::lock_guard lock(shared.mutex);
        shared.stopped = true;
        store = shared.store;
    }
    return !store || store->stop(limit);
}

// Stores whose worker a stop gave up on: it still uses them, until the process ends.
struct KeptStores {
    std::mutex mutex;
    std::vector<std::shared_ptr<PreferenceStore>> stores;
};

KeptStores& keptStores() {
    static auto* kept = new KeptStores;
    return *kept;
}

std::exception_ptr stoppedError(const fs::path& file, const char* what) {
    return std::make_exception_ptr(
        PreferenceStoreStopped("The preference store of " + file.string() + " " + what));
}

}  // namespace

class PreferenceStore::Contents {
  public:
    explicit Contents(fs::path file) : file_(std::move(file)) {}

    // Read by the first call; while the file cannot be read, every call tries again, so that a
    // passing failure (no descriptor left) ends with it.
    const Json& values() {
        if (!values_)
            values_ = load(file_);
        return *values_;
    }
    void commit(Json next) {
        // The folders and the file are the user's alone: the file holds the agent token.
        privateFolder(file_.parent_path());
        writeFileAtomically(file_, writeJson(next), kOwnerOnly);
        values_ = std::move(next);
    }

  private:
    fs::path file_;
    std::optional<Json> values_;
};

// Submits its job when the awaiting coroutine suspends; the coroutine resumes on the event
// loop of the thread it suspended on.
template <typename T>
class PreferenceStore::JobAwaiter {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        std::shared_ptr<LoopExecutor> executor;
        // Set by the first answer, the worker's or the stop's; a later one is dropped.
        std::atomic<bool> answered{false};
        std::optional<Value> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };

    // The posted function keeps the executor until it has run on the caller's loop, and takes
    // the state along, so that the answer is freed on the caller's thread.
    static void answer(std::shared_ptr<State> state, std::optional<Value> value,
                       std::exception_ptr error) {
        if (state->answered.exchange(true))
            return;
        state->value = std::move(value);
        state->error = std::move(error);
        LoopExecutor& loop = *state->executor;
        loop.post([state = std::move(state)] { state->waiter.resume(); });
    }

  public:
    JobAwaiter(std::shared_ptr<PreferenceStore> store, std::function<T(Contents&)> fn)
        : store_(std::move(store)), fn_(std::move(fn)), state_(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> waiter) {
        state_->waiter = waiter;
        state_->executor = std::make_shared<LoopExecutor>();
        Job job;
        job.run = [fn = std::move(fn_), state = state_](Contents& contents) mutable {
            std::optional<Value> value;
            std::exception_ptr error;
            try {
                if constexpr (std::is_void_v<T>) {
                    fn(contents);
                    value.emplace();
                } else {
                    value.emplace(fn(contents));
                }
            } catch (...) {
                error = std::current_exception();
            }
            answer(std::move(state), std::move(value), std::move(error));
        };
        // Weakly: the worker may drop the job, and the state with it, only on its own thread.
        job.abandon = [weak = std::weak_ptr<State>(state_), file = store_->file()] {
            if (auto state = weak.lock())
                answer(std::move(state), std::nullopt,
                       stoppedError(file, "stopped before the call was done"));
        };
        if (store_->enqueue(std::move(job)))
            return true;
        state_->error = stoppedError(store_->file(), "has stopped");
        return false;
    }

    T await_resume() {
        if (state_->error)
            std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*state_->value);
    }

  private:
    std::shared_ptr<PreferenceStore> store_;
    std::function<T(Contents&)> fn_;
    std::shared_ptr<State> state_;
};

template <typename T>
QCoro::Task<T> PreferenceStore::submit(std::shared_ptr<PreferenceStore> store,
                                       std::function<T(Contents&)> job) {
    // A named awaiter: GCC 12 mishandles temporaries inside co_await expressions.
    JobAwaiter<T> awaiter(std::move(store), std::move(job));
    co_return co_await awaiter;
}

fs::path PreferenceStore::defaultFile() {
    const std::optional<fs::path> folder = userConfigFolder();
    if (!folder)
        throw std::runtime_error("Unable to find the user's configuration folder");
    return *folder / "tavri" / "preferences.json";
}

void PreferenceStore::setFileReadCalls(std::optional<FileReadCalls> calls) {
    ReadCallsSetting& setting = readCallsSetting();
    std::lock_guard lock(setting.mutex);
    setting.calls = std::move(calls);
}

void PreferenceStore::setPrefix(std::string prefix) {
    SharedStore& shared = sharedStore();
    std::lock_guard lock(shared.mutex);
    if (shared.store && prefix != shared.prefix) {
        throw std::logic_error("The preference prefix is \"" + shared.prefix +
                               "\" and cannot change once the preferences were used");
    }
    shared.prefix = std::move(prefix);
}

std::shared_ptr<PreferenceStore> PreferenceStore::instance() {
    // Outside the store's lock: a shutdown already under way runs the step at once.
    static const bool registered = [] {
        stopAtShutdown("preference store", ShutdownLayer::database, stopLimit, stopProcessStore);
        return true;
    }();
    (void)registered;
    SharedStore& shared = sharedStore();
    std::shared_ptr<PreferenceStore> store;
    bool madeStopped = false;
    {
        std::lock_guard lock(shared.mutex);
        if (!shared.store) {
            shared.store = open(shared.file ? *shared.file : defaultFile(), shared.prefix);
            madeStopped = shared.stopped;
        }
        store = shared.store;
    }
    if (madeStopped)
        store->stop(stopLimit);
    return store;
}

void PreferenceStore::resetInstance(std::optional<fs::path> file) {
    std::shared_ptr<PreferenceStore> old;
    {
        SharedStore& shared = sharedStore();
        std::lock_guard lock(shared.mutex);
        old = std::move(shared.store);
        shared.file = std::move(file);
    }
    // Dropped outside the lock: the last holder waits for the old store's queued writes.
}

std::shared_ptr<PreferenceStore> PreferenceStore::open(fs::path file, std::string prefix) {
    return std::shared_ptr<PreferenceStore>(
        new PreferenceStore(std::move(file), std::move(prefix)));
}

PreferenceStore::PreferenceStore(fs::path file, std::string prefix)
    : file_(std::move(file)), prefix_(std::move(prefix)), worker_([this] { work(); }) {}

PreferenceStore::~PreferenceStore() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

bool PreferenceStore::stop(std::chrono::milliseconds limit) {
    std::deque<Job> dropped;
    std::vector<std::function<void()>> waiting;
    bool ended = false;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        ended = ended_.wait_for(lock, limit, [this] { return workerEnded_; });
        if (!ended && !givenUp_) {
            givenUp_ = true;
            dropped = std::exchange(jobs_, {});
            if (running_)
                waiting.push_back(running_);
        }
    }
    if (ended) {
        if (worker_.joinable())
            worker_.join();
        return true;
    }
    if (!worker_.joinable())
        return false;
    logger().warning("The preference file " + file_.string() + " is still being written after " +
                     number::integerText(limit.count()) +
                     " ms; the calls still waiting fail, and the worker is left to end alone");
    for (Job& job : dropped)
        waiting.push_back(std::move(job.abandon));
    // Answered on the loop while it still turns, so that nothing waits on into the exit.
    for (const auto& abandon : waiting)
        abandon();
    dropped.clear();
    worker_.detach();
    KeptStores& kept = keptStores();
    std::lock_guard lock(kept.mutex);
    kept.stores.push_back(shared_from_this());
    return false;
}

bool PreferenceStore::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
    return true;
}

void PreferenceStore::work() {
    Contents contents(file_);
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty() || givenUp_)
            break;
        {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = job.abandon;
            lock.unlock();
            job.run(contents);
        }
        lock.lock();
        running_ = nullptr;
    }
    workerEnded_ = true;
    ended_.notify_all();
}

QCoro::Task<std::optional<Json>> PreferenceStore::get(std::string key) {
    return submit<std::optional<Json>>(
        shared_from_this(), [key = prefix_ + key](Contents& contents) -> std::optional<Json> {
            const Json& values = contents.values();
            if (auto it = values.find(key); it != values.end())
                return *it;
            return std::nullopt;
        });
}

QCoro::Task<void> PreferenceStore::set(std::string key, Json value) {
    return submit<void>(shared_from_this(),
                        [key = prefix_ + key, value = std::move(value)](Contents& contents) {
                            Json next = contents.values();
                            next[key] = value;
                            contents.commit(std::move(next));
                        });
}

QCoro::Task<void> PreferenceStore::remove(std::string key) {
    return submit<void>(shared_from_this(), [key = prefix_ + key](Contents& contents) {
        if (!contents.values().contains(key))
            return;
        Json next = contents.values();
        next.erase(key);
        contents.commit(std::move(next));
    });
}

}  // namespace tavri
