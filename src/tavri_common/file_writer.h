// tavri_common/file_writer: files written whole or not at all, with the mode they are meant
// to have, and folders made for their owner alone.
//
// Every file the program writes goes through here (preferences, tiles, report dumps,
// downloads, the store's file), so that a crash, a full disk or a reader at the wrong moment
// never finds half a file, and a private file is private whatever the umask and whatever mode
// an older file in its place had.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavri {

enum class FileSync {
    // The file and its new name are on the disk before the write returns.
    toDisk,
    // Left to the system: for what can be fetched again, or is written where a wait for the
    // disk would hold up other work.
    none,
};

// The mode the process's umask gives a new file (0666 less the umask), for files that are not
// private.
inline constexpr std::filesystem::perms umaskMode = std::filesystem::perms::unknown;

// A file written under a temporary name beside its target ("<name>.<digits>.part") and
// renamed over the target once complete. Failures throw std::filesystem::filesystem_error; a
// writer that is not committed removes its temporary file, and the target stays as it was.
// A writer holds its temporary file locked while it lives and, as it starts, removes the
// temporaries of its target that no writer holds: those of writes that were killed.
// A symbolic link in the target's place stays: the file it leads to (through further links)
// is the one written, beside itself, and made when missing. Only links of the user's own, or
// of the system's, are followed; another's, in a shared folder, is replaced as any file is.
class AtomicFileWriter {
  public:
    // Opens the temporary file with `mode` (umaskMode, or exact bits whatever the umask).
    AtomicFileWriter(std::filesystem::path target, std::filesystem::perms mode,
                     FileSync sync = FileSync::toDisk);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void append(std::string_view bytes);
    // Puts the file in the target's place, replacing what is there.
    void commit();
    // Puts the file in the target's place unless something is there already; false then, and
    // the temporary file is gone.
    bool commitUnlessPresent();

    const std::filesystem::path& target() const { return target_; }

  private:
    bool finish(bool replace);
    [[noreturn]] void fail(const char* what, int error) const;

    std::filesystem::path target_;
    // The file in the end written: the target, or the file its links lead to.
    std::filesystem::path written_;
    std::filesystem::path temporary_;
    FileSync sync_;
    int fd_ = -1;
    bool committed_ = false;
};

// `bytes` as the whole of the file at `path`, through an AtomicFileWriter.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::filesystem::perms mode, FileSync sync = FileSync::toDisk);

// Makes `bytes` the file at `path` only when nothing is there; true when it did.
bool createFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                          std::filesystem::perms mode);

// Makes the folder and its missing parents, each new one for its owner alone (0700); folders
// already there are left as they are (a parent may be a folder of the user's). Throws
// std::filesystem::filesystem_error, with ENOTDIR when a file stands in the way.
void privateFolder(const std::filesystem::path& folder);

// Renames `from` to `to` unless something is there already; false then, and `from` stays.
// Throws std::filesystem::filesystem_error for any other failure.
bool renameUnlessPresent(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether `name` is what a write of the file named `target` calls its temporary file: what a
// write that never ended leaves behind.
bool isTemporaryFileOf(std::string_view name, std::string_view target);

}  // namespace tavri
