/*
 * Gives FFmpeg's AVIO plain file descriptors to read sources and write outputs, and puts finished
 * work files under their final names without replacing anything. Blocking opens and reads run on
 * helper threads while the caller wakes every kStopPoll to check the process-wide cancel flag, an
 * AVIO interrupt callback and a stall limit; work given up on finishes alone, and its result is
 * dropped. A WorkFile is written as a uniquely named .part file beside its final path. Publish
 * then tries three ways in turn (a no-replace rename, a hard link, an exclusive claim followed by
 * a rename), after checking by device and inode that both the folder and the file are still the
 * ones it made. The no-replace rename, link, unlink and positional read go through a FileCalls
 * table that CurrentFileCalls exposes.
 */
#include "engines/video/file_io.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tevarro::media {

namespace {

// Process-wide stop flag. Only CancelAllMediaWork sets it and nothing here clears it, so once set,
// every later wait and read here gives up.
std::atomic<bool> cancelAll{false};
// A signal handler may only touch an atomic that needs no lock, so a platform where this one needs
// a lock fails to build.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

constexpr int kIoBufferSize = 64 * 1024;

// How often a waiting reader looks at the stop flags (a signal handler
// cannot wake it).
constexpr std::chrono::milliseconds kStopPoll{50};

// Declared ahead so that RunAside can read the stall limit before the table's definition further
// down.
FileCalls& Calls();

// Names the kind of a non-regular entry for error texts: a FIFO ends up as "not a regular file (a
// named pipe)".
std::string KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a folder";
    return "not a plain file";
}

}  // namespace

void CancelAllMediaWork() { cancelAll.store(true, std::memory_order_relaxed); }
bool MediaWorkCancelled() { return cancelAll.load(std::memory_order_relaxed); }

// Short reasons for the errno values a user is likely to meet; EACCES and EPERM both read
// "permission denied", and any other value falls back to strerror's text.
std::string ErrnoReason(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return "permission denied";
    case ENOENT: return "no such file";
    case EIO: return "read error (the medium reported an input/output error)";
    case ELOOP: return "a symbolic link that leads nowhere usable";
    case EFBIG: return "file too large";
    case ETIMEDOUT: return "the file stopped answering";
    case ENAMETOOLONG: return "the file name is too long for the folder";
    default: return std::strerror(err);
    }
}

namespace {

// The stat catches most non-files before any open. The fstat on the open descriptor is the check
// that decides, since it looks at what was actually opened. On failure the reason goes to *error
// and -1 comes back.
int OpenRegularNow(const std::string& path, std::string* error)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *error = ErrnoReason(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "not a regular file (" + KindOf(st.st_mode) + ")";
        return -1;
    }
    // Non-blocking, in case the name was swapped for a FIFO since the stat.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = ErrnoReason(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        *error = ErrnoReason(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "not a regular file (" + KindOf(st.st_mode) + ")";
        close(fd);
        return -1;
    }
    // Blocking is put back, so later reads wait for data rather than fail with EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

enum class Aside { Done, Cancelled, Stalled };

// Runs `work` on a thread of its own and waits for it while watching the
// stop flags. Given up on, the work finishes (or never does) alone and then
// runs `drop` to undo its result. Without a thread to spare, runs it here.
Aside RunAside(std::function<void()> work, std::function<void()> drop, AVIOInterruptCB interrupt)
{
    // Shared through a shared_ptr, so the waiter can return while the worker thread still runs,
    // and the other way round.
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool abandoned = false;
    };
    auto state = std::make_shared<State>();
    try {
        // The thread holds its own copies of work and drop, so both stay valid after RunAside has
        // returned.
        std::thread([state, work, drop] {
            work();
            std::lock_guard lock(state->mutex);
            state->done = true;
            // done and abandoned change under the same mutex, so exactly one side deals with the
            // result: the waiter uses it, or the worker drops it.
            if (state->abandoned)
                drop();
            state->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // Thread creation failed, so the work runs here, with no watch for stops or stalls.
        work();
        return Aside::Done;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point since = Clock::now();
    std::unique_lock lock(state->mutex);
    while (!state->done) {
        state->finished.wait_for(lock, kStopPoll);
        if (state->done)
            break;
        const bool cancelled = MediaWorkCancelled() || (interrupt.callback && interrupt.callback(interrupt.opaque));
        // Measured from the start of the wait. With the default 30000 ms, a stat hanging on an
        // unresponsive mount is given up after about 30 s.
        const bool stalled = Clock::now() - since > std::chrono::milliseconds(Calls().stallMilliseconds);
        if (cancelled || stalled) {
            // Set under the lock, so the worker sees it once it finishes and runs drop.
            state->abandoned = true;
            return cancelled ? Aside::Cancelled : Aside::Stalled;
        }
    }
    return Aside::Done;
}

}  // namespace

// Opens a regular file on a helper thread. When the wait is given up, the drop closes whatever
// descriptor the late open returns, and the caller gets "interrupted" or the ETIMEDOUT reason.
int OpenRegularForReading(const std::string& path, std::string* error, AVIOInterruptCB interrupt)
{
    struct Result {
        int fd = -1;
        std::string error;
    };
    auto result = std::make_shared<Result>();
    const Aside how = RunAside([result, path] { result->fd = OpenRegularNow(path, &result->error); },
                               [result] {
                                   if (result->fd >= 0)
                                       close(result->fd);
                               },
                               interrupt);
    if (how == Aside::Done) {
        *error = result->error;
        return result->fd;
    }
    *error = how == Aside::Cancelled ? "interrupted" : ErrnoReason(ETIMEDOUT);
    return -1;
}

// The identity of an open file; an invalid FileId comes back for a negative descriptor or a failed
// fstat.
FileId IdOf(int fd)
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0)
        return {};
    return FileId{st.st_dev, st.st_ino, true};
}

// Two invalid ids never compare equal, so a failed lookup (say IdAt on a removed name) never
// counts as a match.
bool operator==(const FileId& a, const FileId& b)
{
    return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino;
}

// --- the calls behind the file layer ----------------------------------------

namespace {

// Built without RENAME_NOREPLACE, it reports ENOSYS, which PublishByRename treats as unsupported,
// so Publish moves on to the hard link.
int SystemRenameNoReplace(int dirFd, const char* from, const char* to)
{
#ifdef RENAME_NOREPLACE
    return renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE);
#else
    errno = ENOSYS;
    return -1;
#endif
}

// These calls name entries relative to the folder's descriptor, so renaming the folder's path does
// not redirect them.
int SystemLink(int dirFd, const char* from, const char* to) { return linkat(dirFd, from, dirFd, to, 0); }
int SystemUnlink(int dirFd, const char* name) { return unlinkat(dirFd, name, 0); }
ssize_t SystemReadAt(int fd, void* buf, size_t size, off_t offset) { return pread(fd, buf, size, offset); }

// Built once on first use. Members changed through CurrentFileCalls apply to every later call in
// this file.
FileCalls& Calls()
{
    static FileCalls calls = SystemFileCalls();
    return calls;
}

// Entry `name` of `dirFd`, not followed when it is a link.
FileId IdAt(int dirFd, const std::string& name)
{
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return FileId{st.st_dev, st.st_ino, true};
}

// Errors by which a way of putting a file in place says the file system
// does not offer it (rather than that this file may not go there).
bool Unsupported(int err)
{
    return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EPERM
           || err == EMLINK || err == EXDEV;
}

// A short stand-in for a name the folder cannot take with a suffix: a
// digest of the name (FNV-1a), so that every run finds the same one.
std::string Digest(const std::string& name)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    // Sixteen hex digits and the terminating NUL exactly fill text.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

FileCalls SystemFileCalls()
{
    // The stall limit in milliseconds for RunAside and ReadGuarded.
    return FileCalls{&SystemRenameNoReplace, &SystemLink, &SystemUnlink, &SystemReadAt, 30000};
}

FileCalls& CurrentFileCalls() { return Calls(); }

// --- folders and work files --------------------------------------------------

std::string BaseName(const std::string& path)
{
    // "out/v.mp4" gives "v.mp4"; a path with no slash comes back whole; a trailing slash gives "".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::shared_ptr<Folder> Folder::Holding(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // The folder keeps its trailing slash, so Path() + name is a full path: "out/v.mp4" gives
    // "out/", and "v.mp4" gives "", which opens ".".
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // An O_PATH descriptor only serves as the base for *at calls and fstat, which is all that is
    // asked of it.
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<Folder>(new Folder(fd, std::move(folder)));
}

Folder::~Folder() { close(fd_); }

// True only when the path still names the directory held open; a rename, a replacement or a failed
// stat gives false.
bool Folder::StillAtPath() const
{
    struct stat named {};
    struct stat held {};
    return stat(path_.empty() ? "." : path_.c_str(), &named) == 0 && fstat(fd_, &held) == 0
           && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Tries "v.mp4.part", then "v.mp4.1.part" and so on up to ".100.part", until an exclusive create
// succeeds. A name the folder refuses as too long moves to a fixed digest stem and starts again at
// 0.
std::shared_ptr<WorkFile> WorkFile::Create(const std::string& finalPath, std::string* error)
{
    std::shared_ptr<WorkFile> work(new WorkFile);
    work->folder_ = Folder::Holding(finalPath);
    if (!work->folder_) {
        const int err = errno;
        *error = "cannot open the folder of " + finalPath + ": " + ErrnoReason(err);
        return nullptr;
    }
    work->finalPath_ = finalPath;
    work->finalName_ = BaseName(finalPath);
    bool shortNames = false;
    for (int n = 0;; ++n) {
        const std::string stem = shortNames ? ".tevarro-" + Digest(work->finalName_) : work->finalName_;
        work->name_ = stem + (n == 0 ? std::string(".part") : "." + std::to_string(n) + ".part");
        // O_EXCL refuses anything already there, a link (dangling or not)
        // included; O_NOFOLLOW says so outright. Read and write: the MP4
        // muxer reads its own file back.
        work->fd_ = openat(work->folder_->Fd(), work->name_.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (work->fd_ >= 0)
            break;
        const int err = errno;
        if (err == ENAMETOOLONG && !shortNames) {
            shortNames = true;
            // The loop's ++n brings this back to 0, so the short stem is tried first without a
            // number.
            n = -1;
            continue;
        }
        // Any other error, or EEXIST on the 101st name, gives up.
        if (err != EEXIST || n >= 100) {
            *error = "cannot write " + work->folder_->Path() + work->name_ + ": " + ErrnoReason(err);
            return nullptr;
        }
    }
    work->path_ = work->folder_->Path() + work->name_;
    work->id_ = IdOf(work->fd_);
    // Without its id the file could not be recognised later, so the entry just made is removed.
    if (!work->id_.valid) {
        const int err = errno;
        *error = "cannot write " + work->path_ + ": " + ErrnoReason(err);
        Calls().unlink(work->folder_->Fd(), work->name_.c_str());
        return nullptr;
    }
    return work;
}

// Only the descriptor is closed here; the entry stays until Discard or Publish deals with it.
WorkFile::~WorkFile()
{
    if (fd_ >= 0)
        close(fd_);
}

// Publishing is allowed only while both the folder and the entry under the work name are the
// objects made by Create, so a file another program put there is never moved.
bool WorkFile::StillOurs(std::string* reason) const
{
    if (!folder_->StillAtPath()) {
        *reason = "the folder of " + finalPath_ + " was moved or renamed during the encode";
        return false;
    }
    if (!(IdAt(folder_->Fd(), name_) == id_)) {
        *reason = "the work file " + path_ + " was removed or replaced by another program during the encode; nothing was moved";
        return false;
    }
    return true;
}

std::string WorkFile::Appeared() const
{
    return finalPath_ + " appeared during the encode; it was left as it is";
}

// 1. Rename, failing when the final name exists.
WorkFile::Step WorkFile::PublishByRename(std::string* reason)
{
    // Fails with EEXIST rather than replacing when the final name exists.
    if (Calls().renameNoReplace(folder_->Fd(), name_.c_str(), finalName_.c_str()) == 0)
        return Step::Done;
    const int err = errno;
    if (err == EEXIST) {
        *reason = Appeared();
        return Step::Failed;
    }
    // EPERM counts as unsupported for a link, but for this rename it is taken as a real refusal.
    if (!Unsupported(err) || err == EPERM) {
        *reason = "cannot rename " + path_ + " to " + finalPath_ + ": " + ErrnoReason(err);
        return Step::Failed;
    }
    return Step::Unsupported;
}

// 2. A second name for the file, made only where no entry exists; then the
//    work name goes.
WorkFile::Step WorkFile::PublishByLink(std::string* reason)
{
    const int dir = folder_->Fd();
    // A link fails with EEXIST where the name exists, so it never replaces anything.
    if (Calls().link(dir, name_.c_str(), finalName_.c_str()) == 0) {
        if (Calls().unlink(dir, name_.c_str()) != 0) {
            const int err = errno;
            // Both names now lead to the file; dropping the final name leaves the work name as the
            // only one.
            Calls().unlink(dir, finalName_.c_str());  // one name for the file, as before
            *reason = "cannot remove the work name " + path_ + ": " + ErrnoReason(err);
            return Step::Failed;
        }
        return Step::Done;
    }
    const int err = errno;
    if (err == EEXIST) {
        *reason = Appeared();
        return Step::Failed;
    }
    if (!Unsupported(err)) {
        *reason = "cannot put " + path_ + " in place as " + finalPath_ + ": " + ErrnoReason(err);
        return Step::Failed;
    }
    return Step::Unsupported;
}

// 3. Claim the final name with an exclusive create, then rename over that
//    claim once the name still holds it and the work name still holds this
//    file.
WorkFile::Step WorkFile::PublishByClaim(std::string* reason)
{
    const int dir = folder_->Fd();
    const char* to = finalName_.c_str();
    const int claim = openat(dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (claim < 0) {
        const int err = errno;
        *reason = err == EEXIST ? Appeared()
                                : "cannot put " + path_ + " in place as " + finalPath_ + " (the folder offers no "
                                      + "rename without replacing, nor hard links; creating the name failed: "
                                      + ErrnoReason(err) + ")";
        return Step::Failed;
    }
    const FileId claimId = IdOf(claim);
    // Taken right after IdOf, before close can change errno, for the message below.
    const int statErr = errno;
    close(claim);
    if (!claimId.valid) {
        *reason = "cannot put " + path_ + " in place as " + finalPath_ + ": " + ErrnoReason(statErr);
        Calls().unlink(dir, to);  // just made by this call, and empty
        return Step::Failed;
    }
    auto claimHeld = [&] { return IdAt(dir, finalName_) == claimId; };
    // Checked at the last moment before the rename; on failure the claim is removed only while the
    // name still holds it.
    if (!StillOurs(reason)) {
        if (claimHeld())
            Calls().unlink(dir, to);
        return Step::Failed;
    }
    if (!claimHeld()) {
        *reason = Appeared();  // another program put something there
        return Step::Failed;
    }
    // A plain rename replaces its target, here the claim just checked.
    if (renameat(dir, name_.c_str(), dir, to) == 0)
        return Step::Done;
    const int err = errno;
    *reason = "cannot rename " + path_ + " to " + finalPath_ + ": " + ErrnoReason(err);
    if (claimHeld())
        Calls().unlink(dir, to);
    return Step::Failed;
}

// Each way is tried only when the one before reports Unsupported; a Failed step stops with *reason
// set. published_ lets Unpublish and Discard know where the file now is.
bool WorkFile::Publish(std::string* reason)
{
    if (!StillOurs(reason))
        return false;
    Step step = PublishByRename(reason);
    if (step == Step::Unsupported)
        step = PublishByLink(reason);
    if (step == Step::Unsupported)
        step = PublishByClaim(reason);
    published_ = step == Step::Done;
    return published_;
}

void WorkFile::Unpublish()
{
    // Removed only while the final name still holds this file, so anything put there since is
    // left.
    if (published_ && IdAt(folder_->Fd(), finalName_) == id_)
        Calls().unlink(folder_->Fd(), finalName_.c_str());
    published_ = false;
}

// Returns "" when the work file is gone or was never left to remove (already published, or the
// name now holds something else); otherwise it returns a message.
std::string WorkFile::Discard()
{
    if (published_ || !(IdAt(folder_->Fd(), name_) == id_))
        return {};
    if (Calls().unlink(folder_->Fd(), name_.c_str()) == 0)
        return {};
    const int err = errno;
    // The name stays; at least its space comes back.
    if (ftruncate(fd_, 0) == 0)
        return "the work file " + path_ + " could not be removed (" + ErrnoReason(err) + "); it was emptied";
    return "the work file " + path_ + " could not be removed (" + ErrnoReason(err) + ")";
}

// The video goes first. A thumbnail that fails takes the video back out, with the reason of the
// thumbnail's failure.
bool PublishWorkFiles(WorkFile& video, WorkFile* thumbnail, std::string* reason)
{
    if (!video.Publish(reason))
        return false;
    if (thumbnail && !thumbnail->Publish(reason)) {
        // The video goes again rather than stay without its thumbnail.
        video.Unpublish();
        return false;
    }
    return true;
}

bool EntryExists(const std::string& path)
{
    struct stat st {};
    // lstat counts a dangling link as existing. Any error other than ENOENT also counts as
    // existing, so a doubtful answer never allows a write.
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Creates each prefix in turn: "a/b/c" gives "a", "a/b", "a/b/c". The search starts at 1, so "/a"
// never yields an empty part. The mkdir results are ignored; only the final stat decides. An empty
// path returns false.
bool MakeFolders(const std::string& path)
{
    for (size_t slash = path.find('/', 1); !path.empty(); slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty())
            mkdir(part.c_str(), 0777);  // an existing one is fine; checked below
        if (slash == std::string::npos)
            break;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A source's reads, done on a thread of its own: the owner hands over one
// request at a time and waits for it, watching for a stop meanwhile. A read
// the owner gave up on finishes (or never does) alone; its result is
// dropped. The thread reads through its own duplicate of the descriptor,
// so the owner may close its own at any time.
struct ReadWorker {
    std::mutex mutex;
    std::condition_variable wake;
    int fd = -1;
    // pending && !done means a request waits to be served; pending && done means a result waits to
    // be collected.
    bool pending = false;  // a request is handed over and not yet collected
    bool done = false;     // its result is in
    bool quit = false;
    int64_t offset = 0;
    size_t size = 0;
    // Owned by the worker, so a read given up on writes here and never into a caller's buffer that
    // has gone.
    std::vector<uint8_t> buffer;
    ssize_t result = 0;
    int err = 0;
};

namespace {

// Holds the shared_ptr, so the struct lives until this thread ends, even after its FdIo is gone.
void RunReadWorker(std::shared_ptr<ReadWorker> worker)
{
    std::unique_lock lock(worker->mutex);
    while (true) {
        worker->wake.wait(lock, [&] { return worker->quit || (worker->pending && !worker->done); });
        if (worker->quit)
            break;
        const int64_t offset = worker->offset;
        const size_t size = worker->size;
        // The read runs without the lock, so the owner can keep polling and giving up meanwhile.
        lock.unlock();
        ssize_t n;
        do {
            n = Calls().readAt(worker->fd, worker->buffer.data(), size, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        const int err = n < 0 ? errno : 0;
        lock.lock();
        worker->result = n;
        worker->err = err;
        worker->done = true;
        worker->wake.notify_all();
    }
    // The duplicate descriptor closes only here, after any read in progress has finished.
    close(worker->fd);
}

}  // namespace

// Reading contexts get a worker thread on a duplicated descriptor; when the duplicate or the
// thread cannot be had, reads run on the caller's thread through Read's direct loop.
FdIo::FdIo(int fd, bool writable, bool ownsFd, AVIOInterruptCB interrupt)
    : fd_(fd), ownsFd_(ownsFd), interrupt_(interrupt)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer)
        return;
    ctx_ = avio_alloc_context(buffer, kIoBufferSize, writable ? 1 : 0, this, &FdIo::Read,
                              writable ? &FdIo::Write : nullptr, &FdIo::Seek);
    if (!ctx_) {
        av_free(buffer);
        return;
    }
    // Every source and output is a regular file, so AVIO may seek freely.
    ctx_->seekable = AVIO_SEEKABLE_NORMAL;
    if (writable)
        return;
    auto worker = std::make_shared<ReadWorker>();
    worker->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (worker->fd < 0)
        return;  // reads on the caller's thread
    try {
        std::thread(RunReadWorker, worker).detach();
        reader_ = std::move(worker);
    } catch (const std::system_error&) {
        close(worker->fd);  // no thread to spare: reads on the caller's thread
    }
}

FdIo::~FdIo() { Close(); }

// Flushes a writing context and takes its error, syncs to disk if asked and nothing has failed,
// tells the worker to quit (it ends after any read in flight), and closes the descriptor it owns.
// The first error comes back as an AVERROR. A second call finds nothing left to do.
int FdIo::Close(bool sync)
{
    int result = 0;
    if (ctx_) {
        if (ctx_->write_flag) {
            avio_flush(ctx_);
            result = ctx_->error;
        }
        // The context may have replaced its buffer, so the buffer is freed through ctx_->buffer;
        // avio_context_free does not free it.
        av_freep(&ctx_->buffer);
        avio_context_free(&ctx_);
    }
    if (sync && result == 0 && fd_ >= 0 && fsync(fd_) != 0)
        result = AVERROR(errno);
    if (reader_) {
        std::lock_guard lock(reader_->mutex);
        reader_->quit = true;
        reader_->wake.notify_all();
        reader_.reset();
    }
    if (ownsFd_ && fd_ >= 0) {
        if (close(fd_) != 0 && result == 0)
            result = AVERROR(errno);
    }
    fd_ = -1;
    return result;
}

bool FdIo::Cancelled() const
{
    return MediaWorkCancelled() || (interrupt_.callback && interrupt_.callback(interrupt_.opaque));
}

// Keeps the first error and passes each one on to reportTo_ when it is set.
void FdIo::Record(int error)
{
    if (firstError_ == 0)
        firstError_ = error;
    if (reportTo_)
        reportTo_->Record(error);
}

// Hands one read at a time to the worker and polls every kStopPoll. When an earlier read given up
// on is still pending, it waits for that read, discards its result, and issues its own; the stall
// clock starts when the read is issued.
int FdIo::ReadGuarded(uint8_t* buf, int size)
{
    using Clock = std::chrono::steady_clock;
    ReadWorker& worker = *reader_;
    std::unique_lock lock(worker.mutex);
    bool issued = false;
    Clock::time_point since = Clock::now();
    while (true) {
        if (!worker.pending) {
            worker.offset = pos_;
            worker.size = static_cast<size_t>(size);
            // The buffer only grows, so repeated reads of the same size do not reallocate it.
            if (worker.buffer.size() < worker.size)
                worker.buffer.resize(worker.size);
            worker.pending = true;
            worker.done = false;
            issued = true;
            since = Clock::now();
            worker.wake.notify_all();
        } else if (worker.done) {
            worker.pending = false;
            if (!issued)
                continue;  // an earlier read given up on; now ours
            const ssize_t n = worker.result;
            if (n > 0) {
                memcpy(buf, worker.buffer.data(), static_cast<size_t>(n));
                pos_ += n;
                return static_cast<int>(n);
            }
            if (n == 0)
                return AVERROR_EOF;
            Record(AVERROR(worker.err));
            return AVERROR(worker.err);
        }
        worker.wake.wait_for(lock, kStopPoll);
        // A result that arrived during the wait is handled before the stop checks, so a finished
        // read is not thrown away.
        if (worker.pending && worker.done)
            continue;
        // The request stays pending; the next call waits for it or discards it, as above.
        if (Cancelled())
            return AVERROR_EXIT;
        if (Clock::now() - since > std::chrono::milliseconds(Calls().stallMilliseconds)) {
            Record(AVERROR(ETIMEDOUT));
            return AVERROR(ETIMEDOUT);
        }
    }
}

// AVIO's read callback. Without a worker it reads with pread at pos_, retrying on EINTR and
// checking for stops before each try.
int FdIo::Read(void* opaque, uint8_t* buf, int size)
{
    auto* self = static_cast<FdIo*>(opaque);
    if (self->Cancelled())
        return AVERROR_EXIT;
    if (self->reader_)
        return self->ReadGuarded(buf, size);
    while (true) {
        if (self->Cancelled())
            return AVERROR_EXIT;
        const ssize_t n = Calls().readAt(self->fd_, buf, size, self->pos_);
        if (n > 0) {
            self->pos_ += n;
            return static_cast<int>(n);
        }
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR) {
            self->Record(AVERROR(errno));
            return AVERROR(errno);
        }
    }
}

// pwrite may write fewer bytes than asked, so it loops until the whole buffer is written. Writes
// are positional at pos_, which follows AVIO's seeks and not the descriptor's own offset.
int FdIo::Write(void* opaque, uint8_t* buf, int size)
{
    auto* self = static_cast<FdIo*>(opaque);
    int done = 0;
    while (done < size) {
        if (self->Cancelled())
            return AVERROR_EXIT;
        const ssize_t n = pwrite(self->fd_, buf + done, size - done, self->pos_);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            self->Record(AVERROR(errno));
            return AVERROR(errno);
        }
        self->pos_ += n;
        done += static_cast<int>(n);
    }
    return done;
}

// AVSEEK_SIZE returns the file's size without moving. With a 1000-byte file, Seek(-10, SEEK_END)
// sets pos_ to 990. A negative result is refused; a position past the end is allowed.
int64_t FdIo::Seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<FdIo*>(opaque);
    whence &= ~AVSEEK_FORCE;
    struct stat st {};
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        if (fstat(self->fd_, &st) != 0)
            return AVERROR(errno);
        if (whence == AVSEEK_SIZE)
            return st.st_size;
        offset += st.st_size;
    } else if (whence == SEEK_CUR) {
        offset += self->pos_;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    self->pos_ = offset;
    return offset;
}

}  // namespace tevarro::media
