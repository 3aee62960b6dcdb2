// Files as the engine opens, claims, moves and removes them, by the file
// system's bytes and without ever following a symbolic link to a place the
// caller did not name. POSIX only; no Qt here, so the probe's fuzzer stays
// small.
#pragma once

extern "C" {
#include <libavformat/avio.h>
}

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tevarro::media {

// Set from a signal handler (async-signal-safe): every open, read and write
// of the engine in this process gives up at its next poll, and whatever is
// working fails or stops. Not undone.
void CancelAllMediaWork();
bool MediaWorkCancelled();

// A readable reason for an errno value, in Tevarro's words where the cause
// matters to the user (no permission, a read error).
std::string ErrnoReason(int err);

// Opens `path` for reading only when it is a regular file: a FIFO, device,
// socket or folder is refused at once, without being opened for reading
// (lstat first, then an O_NONBLOCK open whose descriptor is checked again).
// Returns the descriptor, or -1 with `error` set.
int OpenRegularForReading(const std::string& path, std::string* error);

// Creates `path` as a new, empty file: never through a symbolic link (a
// dangling one included) and never over anything already there. Returns the
// descriptor, or -1 with errno set.
int CreateExclusive(const std::string& path);

// Creates the work file for `path` as CreateExclusive does, under the first
// name nobody uses of "<path>.part", "<path>.1.part" ... "<path>.100.part",
// so that nothing already there (another program's download) is touched.
// Returns the descriptor and sets `workPath`, or -1 with errno set.
int CreateWorkFileFor(const std::string& path, std::string* workPath);

// Identity of a file this process created, so that clean-up removes that
// file and nothing that took its name since.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool valid = false;
};
FileId IdOf(int fd);
// Removes `path` only when it is still the file `id`. Harmless otherwise.
void RemoveIfSame(const std::string& path, const FileId& id);

// Renames `from` to `to` only when no directory entry named `to` exists
// (a dangling symbolic link counts): renameat2 with RENAME_NOREPLACE, or
// link and unlink where the file system lacks it. Never copies. False with
// errno set (EEXIST when `to` is taken).
bool MoveNoReplace(const std::string& from, const std::string& to);

// True when any directory entry named `path` exists (lstat: a symbolic link
// counts whether or not it leads anywhere).
bool EntryExists(const std::string& path);

// Creates the folder `path` and any missing parents (mkdir -p); true when
// it is a folder afterwards.
bool MakeFolders(const std::string& path);

// libavformat I/O over a descriptor this process opened, by pread and
// pwrite at its own position, so several contexts can share one descriptor
// (the MP4 muxer reads its file back while it writes it). Reads and writes
// give up when `interrupt` (may have no callback) or CancelAllMediaWork says
// so.
class FdIo {
public:
    // Takes ownership of `fd` when `ownsFd`.
    FdIo(int fd, bool writable, bool ownsFd, AVIOInterruptCB interrupt = {});
    ~FdIo();
    FdIo(const FdIo&) = delete;
    FdIo& operator=(const FdIo&) = delete;

    AVIOContext* Context() const { return ctx_; }  // null when out of memory
    // The first failing read or write (not the end of the file), as an
    // AVERROR code, or 0. libavformat drops some read errors on the floor
    // (the MP4 muxer's read-back of its own file); this keeps them.
    int FirstError() const { return firstError_; }
    // Errors of this context are also recorded in `other` (for a second view
    // of a file whose writer must learn of them).
    void ReportErrorsTo(FdIo* other) { reportTo_ = other; }
    int Fd() const { return fd_; }
    // Flushes buffered bytes and closes the descriptor; the first error
    // (a full disk, EIO) as an AVERROR code, else 0. With `sync`, the bytes
    // reach the device first: a player pulled out after "done" keeps a
    // whole file.
    int Close(bool sync = false);

private:
    static int Read(void* opaque, uint8_t* buf, int size);
    static int Write(void* opaque, uint8_t* buf, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    bool Cancelled() const;

    int fd_;
    bool ownsFd_;
    AVIOInterruptCB interrupt_;
    void Record(int error);

    int64_t pos_ = 0;
    int firstError_ = 0;
    FdIo* reportTo_ = nullptr;
    AVIOContext* ctx_ = nullptr;
};

}  // namespace tevarro::media
