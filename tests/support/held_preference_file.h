// The process's preference file on a disk that holds the store's worker: its opening, which the
// first call of a fresh store makes, waits until the test lets go. For tests that link
// tavri_core.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "tavri_core/preference_store.h"

namespace tavri::test {

class HeldPreferenceFile {
  public:
    explicit HeldPreferenceFile(const std::filesystem::path& file) {
        PreferenceStore::resetInstance(file);
        PreferenceStore::FileReadCalls calls;
        calls.open = [gate = gate_](const char* path, int flags) {
            std::unique_lock lock(gate->mutex);
            gate->entered = true;
            gate->wake.wait(lock, [&] { return gate->open; });
            return ::open(path, flags);
        };
        calls.read = [](int fd, void* buffer, std::size_t size) {
            return ::read(fd, buffer, size);
        };
        PreferenceStore::setFileReadCalls(std::move(calls));
    }
    ~HeldPreferenceFile() {
        letGo();
        PreferenceStore::setFileReadCalls(std::nullopt);
        PreferenceStore::resetInstance(std::filesystem::temp_directory_path() / "closed.json");
    }
    HeldPreferenceFile(const HeldPreferenceFile&) = delete;
    HeldPreferenceFile& operator=(const HeldPreferenceFile&) = delete;

    // Whether the worker is held, or was.
    bool entered() const {
        std::lock_guard lock(gate_->mutex);
        return gate_->entered;
    }
    void letGo() {
        std::lock_guard lock(gate_->mutex);
        gate_->open = true;
        gate_->wake.notify_all();
    }

  private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable wake;
        bool entered = false;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace tavri::test
