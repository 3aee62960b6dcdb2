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
#include <utility>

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
// Returns the descriptor, or -1 with `error` set. The look-up and open run
// on a thread of their own, as source reads do (FdIo): a file system that
// never answers is given up on when the work is cancelled or `interrupt`
// says so ("interrupted"), and after a long while ("the file stopped
// answering").
int OpenRegularForReading(const std::string& path, std::string* error, AVIOInterruptCB interrupt = {});

// Identity of a file this process created, so that clean-up removes that
// file and nothing that took its name since.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool valid = false;
};
FileId IdOf(int fd);
bool operator==(const FileId& a, const FileId& b);

// A folder held open by a descriptor from the moment work in it starts, so
// that its files are made, moved and removed in that same folder even when
// it is renamed meanwhile.
class Folder {
public:
    // The folder that holds `path` (a file's path), or null with errno set.
    static std::shared_ptr<Folder> Holding(const std::string& path);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int Fd() const { return fd_; }
    // As the caller named it, ending in '/' (empty for the working folder).
    const std::string& Path() const { return path_; }
    // True while the folder's name still leads to this folder.
    bool StillAtPath() const;

private:
    Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

// The last part of `path` (after its last '/').
std::string BaseName(const std::string& path);

// A file written under a work name beside the name it is meant for, and put
// under that name only when it is whole. The work name is "<name>.part" or
// "<name>.<n>.part" (the first free, n up to 100), never an existing entry;
// where the folder takes no name that long, a short one of the same kinds,
// ".tevarro-<digest of name>[.<n>].part", so a name that fits the folder
// never fails for its work name. The descriptor stays open for the file's
// life: the name is checked against it before the file takes its final
// name, and a name that cannot be removed is emptied through it.
class WorkFile {
public:
    // Null with `error` set (in words, naming the file) when no work file
    // can be made.
    static std::shared_ptr<WorkFile> Create(const std::string& finalPath, std::string* error);
    ~WorkFile();  // closes the descriptor; the name stays where it is
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }       // the work name with its folder
    const std::string& FinalPath() const { return finalPath_; }
    const Folder& Dir() const { return *folder_; }

    // Puts the file under its final name, never over another entry: first by
    // renaming without replacing, where the file system lacks that by a
    // hard link, where it lacks both by claiming the final name with an
    // exclusive create and renaming over that claim. Before, and before the
    // last rename, the work name must still hold this file (not another
    // program's put in its place) and the folder still be where it was
    // named; otherwise nothing is touched. False with `reason` in words.
    bool Publish(std::string* reason);
    // Takes the final name off again when it still holds this file.
    void Unpublish();
    // Removes the work name when it still holds this file. Where the name
    // cannot be removed (a folder made read-only), the file is emptied
    // through its descriptor so its space comes back; the returned note
    // says so (empty when the name went).
    std::string Discard();

private:
    enum class Step { Done, Failed, Unsupported };  // Unsupported: try the next way
    WorkFile() = default;
    bool StillOurs(std::string* reason) const;
    std::string Appeared() const;
    Step PublishByRename(std::string* reason);
    Step PublishByLink(std::string* reason);
    Step PublishByClaim(std::string* reason);
    std::shared_ptr<Folder> folder_;
    std::string name_;       // the work name inside the folder
    std::string finalName_;  // the final name inside the folder
    std::string path_;
    std::string finalPath_;
    int fd_ = -1;
    FileId id_;
    bool published_ = false;
};

// Puts `video` and then `thumbnail` (may be null) under their final names;
// when the thumbnail cannot follow, the video's name goes again. False with
// `reason` in words; the work files are left for the caller to discard.
bool PublishWorkFiles(WorkFile& video, WorkFile* thumbnail, std::string* reason);

// Test seam: the calls by which the file layer puts files in place, removes
// them and reads sources. Each has the meaning of the system call it is
// named after; replacing one with a function that fails shows how the layer
// copes on a file system without it.
struct FileCalls {
    int (*renameNoReplace)(int dirFd, const char* from, const char* to);  // renameat2 RENAME_NOREPLACE
    int (*link)(int dirFd, const char* from, const char* to);             // linkat
    int (*unlink)(int dirFd, const char* name);                           // unlinkat
    ssize_t (*readAt)(int fd, void* buf, size_t size, off_t offset);      // pread of a source
    // A source read that yields nothing for this long fails with "the file
    // stopped answering".
    int stallMilliseconds;
};
FileCalls& CurrentFileCalls();
FileCalls SystemFileCalls();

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
// so. A read-only context reads on a thread of its own, so that a read the
// file system never answers (a stalled network share or FUSE mount) is
// given up on at once when the work is cancelled, and fails with "the file
// stopped answering" after a long while without data; the caller is never
// held by it.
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

    int ReadGuarded(uint8_t* buf, int size);

    int64_t pos_ = 0;
    int firstError_ = 0;
    std::shared_ptr<struct ReadWorker> reader_;
    FdIo* reportTo_ = nullptr;
    AVIOContext* ctx_ = nullptr;
};

}  // namespace tevarro::media
