#include "tavri_common/file_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "tavri_common/number.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporarySuffix = ".part";

std::error_code errnoCode(int error) {
    return std::error_code(error, std::generic_category());
}

// Distinct across the writes of this process; the random start keeps two processes writing
// the same file apart, and O_EXCL settles the rare clash.
uint64_t nextTemporaryNumber() {
    static std::atomic<uint64_t> next{std::random_device{}() % 1'000'000'000};
    return next.fetch_add(1) % 1'000'000'000'000;
}

fs::path temporaryPathOf(const fs::path& target) {
    fs::path path = target;
    path += "." + number::integerText(static_cast<int64_t>(nextTemporaryNumber())) +
            std::string(kTemporarySuffix);
    return path;
}

void syncFolder(const fs::path& folder) {
    // Makes the rename itself durable; a file system that cannot sync a folder still has the
    // new file, so a failure here changes nothing for the caller.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// rename() that fails with EEXIST instead of replacing; link() where the file system has no
// such rename.
int renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (::link(from.c_str(), to.c_str()) != 0)
        return -1;
    ::unlink(from.c_str());
    return 0;
}

// A writer holds its temporary file locked for as long as it lives, and the system lets the
// lock go when the process dies: an unlocked temporary is one whose write can never end.
// False when a sweep removed the file before the lock was taken.
bool lockAsLive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        // A file system without locks: the file is written unguarded.
        if (errno != EINTR)
            return true;
    }
    struct stat info {};
    return ::fstat(fd, &info) != 0 || info.st_nlink > 0;
}

// Removes `file` when no writer holds it, while holding its lock, so that a writer that has
// just made it sees it gone and takes another name.
void removeUnlessHeld(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(file.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        ::unlink(file.c_str());
    ::close(fd);
}

// What killed writes of `target` left beside it (one of them holds the agent token); the
// temporaries of writes under way, in this process or another, stay.
void removeStaleTemporaries(const fs::path& target, const fs::path& own) {
    const std::string name = target.filename().string();
    const fs::path folder = target.parent_path();
    std::error_code error;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end;
         !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
        if (entry.filename() != own.filename() &&
            isTemporaryFileOf(entry.filename().string(), name))
            removeUnlessHeld(entry);
    }
}

// The system's own limit on the links one name may go through.
constexpr int kLinkHops = 40;

// The file that `target` leads to through the links the user or the system made, so that a
// file kept as a link (to a folder of dotfiles, say) stays one. A link of someone else's is
// not followed: in a folder anyone may write to, it could lead the write to any of the user's
// files.
fs::path followOwnLinks(fs::path target) {
    for (int hop = 0; hop < kLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
            (info.st_uid != ::geteuid() && info.st_uid != 0))
            return target;
        std::error_code error;
        const fs::path next = fs::read_symlink(target, error);
        if (error)
            throw fs::filesystem_error("cannot read the link", target, error);
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    throw fs::filesystem_error("cannot follow the links of", target, errnoCode(ELOOP));
}

// A descriptor closed when it goes out of scope.
struct HeldDescriptor {
    int fd = -1;
    ~HeldDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

AtomicFileWriter::AtomicFileWriter(fs::path target, fs::perms mode, FileSync sync)
    : target_(std::move(target)), written_(followOwnLinks(target_)), sync_(sync) {
    const bool exact = mode != umaskMode;
    // Created for the owner alone, so that no one else can open it before its mode is set.
    const mode_t created = exact ? S_IRUSR | S_IWUSR : 0666;
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temporary_ = temporaryPathOf(written_);
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     created);
        if (fd_ < 0 && (errno != EEXIST || attempt == 8))
            fail("cannot create a file beside", errno);
        if (fd_ >= 0 && !lockAsLive(fd_))
            ::close(std::exchange(fd_, -1));
    }
    removeStaleTemporaries(written_, temporary_);
    if (exact && ::fchmod(fd_, static_cast<mode_t>(mode & fs::perms::mask)) != 0) {
        const int error = errno;
        ::close(std::exchange(fd_, -1));
        ::unlink(temporary_.c_str());
        fail("cannot set the mode of a file beside", error);
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_)
        ::unlink(temporary_.c_str());
}

void AtomicFileWriter::fail(const char* what, int error) const {
    throw fs::filesystem_error(what, target_, errnoCode(error));
}

void AtomicFileWriter::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot write", errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFileWriter::commit() {
    finish(true);
}

bool AtomicFileWriter::commitUnlessPresent() {
    return finish(false);
}

bool AtomicFileWriter::finish(bool replace) {
    if (sync_ == FileSync::toDisk && ::fsync(fd_) != 0)
        fail("cannot write", errno);
    // The lock stays on a second descriptor until the rename: closed and not yet renamed, the
    // file would look abandoned to a sweep.
    const HeldDescriptor lock{::fcntl(fd_, F_DUPFD_CLOEXEC, 0)};
    if (::close(std::exchange(fd_, -1)) != 0)
        fail("cannot write", errno);
    if (replace ? ::rename(temporary_.c_str(), written_.c_str()) != 0
                : renameNoReplace(temporary_, written_) != 0) {
        if (!replace && errno == EEXIST)
            return false;
        fail("cannot put in place", errno);
    }
    committed_ = true;
    if (sync_ == FileSync::toDisk)
        syncFolder(written_.parent_path());
    return true;
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, fs::perms mode,
                         FileSync sync) {
    AtomicFileWriter writer(path, mode, sync);
    writer.append(bytes);
    writer.commit();
}

bool createFileAtomically(const fs::path& path, std::string_view bytes, fs::perms mode) {
    AtomicFileWriter writer(path, mode);
    writer.append(bytes);
    return writer.commitUnlessPresent();
}

void privateFolder(const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error))
        return;
    privateFolder(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) == 0)
        return;
    const int cause = errno;
    if (cause == EEXIST && fs::is_directory(folder, error))
        return;
    throw fs::filesystem_error("cannot create the folder", folder,
                               errnoCode(cause == EEXIST ? ENOTDIR : cause));
}

bool renameUnlessPresent(const fs::path& from, const fs::path& to) {
    if (renameNoReplace(from, to) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    throw fs::filesystem_error("cannot rename", from, to, errnoCode(errno));
}

bool isTemporaryFileOf(std::string_view name, std::string_view target) {
    if (name.size() <= target.size() + kTemporarySuffix.size() || !name.starts_with(target) ||
        !name.ends_with(kTemporarySuffix))
        return false;
    name.remove_prefix(target.size());
    name.remove_suffix(kTemporarySuffix.size());
    return name.size() > 1 && name.front() == '.' &&
           std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace tavri
