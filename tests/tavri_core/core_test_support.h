// Helpers of the run's tests: the process's preference store over a file of the test's own,
// certificates for the lab's HTTPS servers (from tests/support), reading a file as it stands
// on disk, and failing the store's reads of its file.
#pragma once

#include "support/lab_certificates.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "tavri_common/json.h"
#include "tavri_core/preference_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace tavri::test {

inline std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The permission bits of a file or folder.
inline unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// While it lives, every store's open or read of its file fails with `error`, as a file the
// user cannot read, a failing disk or a process out of descriptors would make it fail.
class FailingPreferenceReads {
  public:
    enum class At { open, read };

    FailingPreferenceReads(At at, int error) {
        PreferenceStore::FileReadCalls calls;
        calls.open = [at, error](const char* path, int flags) {
            if (at == At::open) {
                errno = error;
                return -1;
            }
            return ::open(path, flags);
        };
        calls.read = [at, error](int fd, void* buffer, std::size_t size) -> ssize_t {
            if (at == At::read) {
                errno = error;
                return -1;
            }
            return ::read(fd, buffer, size);
        };
        PreferenceStore::setFileReadCalls(std::move(calls));
    }
    ~FailingPreferenceReads() { PreferenceStore::setFileReadCalls(std::nullopt); }
    FailingPreferenceReads(const FailingPreferenceReads&) = delete;
    FailingPreferenceReads& operator=(const FailingPreferenceReads&) = delete;
};

// Every test gets the process's store over a file in a fresh folder, which the store makes.
class PreferencesFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureCoreApplication();
        PreferenceStore::resetInstance(preferenceFile());
    }
    void TearDown() override {
        PreferenceStore::resetInstance(dir_ / "closed" / "preferences.json");
        PreferenceStore::setPrefix(std::string(PreferenceStore::defaultPrefix));
    }

    std::filesystem::path preferenceFile() const { return dir_ / "tavri" / "preferences.json"; }
    // The file as it is on disk, parsed.
    Json storedFile() const { return parseJson(fileText(preferenceFile())); }
    // Opens the process's store again over the same file, reading it afresh.
    void reopen() const { PreferenceStore::resetInstance(preferenceFile()); }

    TempDir dir_;
};

}  // namespace tavri::test
