#include "engines/video/file_io.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tevarro::media {

namespace {

std::atomic<bool> cancelAll{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

constexpr int kIoBufferSize = 64 * 1024;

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

std::string ErrnoReason(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return "permission denied";
    case ENOENT: return "no such file";
    case EIO: return "read error (the medium reported an input/output error)";
    case ELOOP: return "a symbolic link that leads nowhere usable";
    default: return std::strerror(err);
    }
}

int OpenRegularForReading(const std::string& path, std::string* error)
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
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "not a regular file (" + KindOf(st.st_mode) + ")";
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int CreateExclusive(const std::string& path)
{
    // O_EXCL alone already refuses a symbolic link in the last place of the
    // name, dangling or not; O_NOFOLLOW says so outright.
    // Read and write: the MP4 muxer reads its own file back.
    return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
}

int CreateWorkFileFor(const std::string& path, std::string* workPath)
{
    for (int n = 0;; ++n) {
        *workPath = path + (n == 0 ? std::string(".part") : "." + std::to_string(n) + ".part");
        const int fd = CreateExclusive(*workPath);
        if (fd >= 0 || errno != EEXIST || n >= 100)
            return fd;
    }
}

FileId IdOf(int fd)
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0)
        return {};
    return FileId{st.st_dev, st.st_ino, true};
}

void RemoveIfSame(const std::string& path, const FileId& id)
{
    struct stat st {};
    if (!id.valid || path.empty() || lstat(path.c_str(), &st) != 0)
        return;
    if (st.st_dev == id.dev && st.st_ino == id.ino)
        unlink(path.c_str());
}

bool MoveNoReplace(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    // A second name for the same file, made only where no entry exists;
    // then the work name goes.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    if (unlink(from.c_str()) != 0) {
        const int err = errno;
        unlink(to.c_str());  // one name for the file, as the caller expects
        errno = err;
        return false;
    }
    return true;
}

bool EntryExists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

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
    ctx_->seekable = AVIO_SEEKABLE_NORMAL;
}

FdIo::~FdIo() { Close(); }

int FdIo::Close(bool sync)
{
    int result = 0;
    if (ctx_) {
        if (ctx_->write_flag) {
            avio_flush(ctx_);
            result = ctx_->error;
        }
        av_freep(&ctx_->buffer);
        avio_context_free(&ctx_);
    }
    if (sync && result == 0 && fd_ >= 0 && fsync(fd_) != 0)
        result = AVERROR(errno);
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

void FdIo::Record(int error)
{
    if (firstError_ == 0)
        firstError_ = error;
    if (reportTo_)
        reportTo_->Record(error);
}

int FdIo::Read(void* opaque, uint8_t* buf, int size)
{
    auto* self = static_cast<FdIo*>(opaque);
    while (true) {
        if (self->Cancelled())
            return AVERROR_EXIT;
        const ssize_t n = pread(self->fd_, buf, size, self->pos_);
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
