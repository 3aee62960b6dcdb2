#include "player/safe_copy.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tevarro::player {

namespace {

// Big blocks keep a USB stick streaming; progress and the stop flag are
// looked at between them.
constexpr qint64 kBlock = 4 * 1024 * 1024;

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd)
    {
        Close();
        fd_ = fd;
    }
    int Close()
    {
        int rc = 0;
        if (fd_ >= 0)
            rc = close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const char* data, qint64 length)
{
    while (length > 0) {
        const ssize_t n = write(fd, data, static_cast<size_t>(length));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        length -= n;
    }
    return true;
}

// A read error of the source, told apart from one of the player.
struct SourceError {};

// Copies `length` bytes at `offset` of `in` to `out`: in the kernel where it
// can (copy_file_range), else through a buffer.
bool CopyRange(int in, int out, qint64 offset, qint64 length, std::vector<char>& buffer,
               bool* kernelCopy, bool* sourceFailed)
{
    while (length > 0) {
        if (*kernelCopy) {
            off_t from = offset;
            const ssize_t n = copy_file_range(in, &from, out, nullptr, static_cast<size_t>(length), 0);
            if (n > 0) {
                offset += n;
                length -= n;
                continue;
            }
            if (n == 0) {
                *sourceFailed = true;  // the source is shorter than it was
                errno = EIO;
                return false;
            }
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP
                && errno != EBADF && errno != EPERM)
                return false;
            *kernelCopy = false;  // this pair of file systems cannot; by hand
        }
        const ssize_t n = pread(in, buffer.data(), static_cast<size_t>(std::min<qint64>(length, qint64(buffer.size()))), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *sourceFailed = true;
            if (n == 0)
                errno = EIO;
            return false;
        }
        if (!WriteAll(out, buffer.data(), n))
            return false;
        offset += n;
        length -= n;
    }
    return true;
}

}  // namespace

QString ErrnoText(int err)
{
    switch (err) {
    case ENOSPC: return QStringLiteral("the player is full");
    case EROFS: return QStringLiteral("the player is read-only");
    case EACCES:
    case EPERM: return QStringLiteral("permission denied");
    case EIO: return QStringLiteral("input/output error (was the player unplugged?)");
    case ENOENT: return QStringLiteral("no such file or folder (was the player unplugged?)");
    case ENODEV:
    case ENXIO: return QStringLiteral("the player is gone");
    case EFBIG: return QStringLiteral("the file is too big for the player's file system (4 GB on FAT32)");
    default: return QString::fromLocal8Bit(std::strerror(err));
    }
}

QString FindCaseless(const QString& folder, const QString& name)
{
    QDir dir(folder);
    if (QFileInfo::exists(dir.filePath(name)))
        return name;
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return {};
}

qint64 TotalLength(const std::vector<Piece>& pieces)
{
    qint64 total = 0;
    for (const Piece& p : pieces)
        total += p.bytes.isEmpty() ? p.length : p.bytes.size();
    return total;
}

std::vector<Piece> WholeFile(const QString& source, QString* reason)
{
    struct stat st {};
    if (stat(Native(source).constData(), &st) != 0) {
        *reason = QStringLiteral("cannot read %1: %2").arg(source, ErrnoText(errno));
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = QStringLiteral("%1 is not a plain file").arg(source);
        return {};
    }
    return {Piece{0, st.st_size, {}}};
}

bool MoveNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = Native(from);
    const QByteArray t = Native(to);
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    // A second name made only where none exists, then the work name goes.
    if (link(f.constData(), t.constData()) == 0) {
        if (unlink(f.constData()) != 0) {
            const int err = errno;
            unlink(t.constData());
            errno = err;
            return false;
        }
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;
    // FAT and exFAT have neither (some FUSE mounts): look, then rename. The
    // look-up goes through the file system, so its own case rules apply.
    struct stat st {};
    if (lstat(t.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(f.constData(), t.constData()) == 0;
}

qint64 FreeBytesAt(const QString& folder)
{
    struct statvfs vfs {};
    if (statvfs(Native(folder).constData(), &vfs) != 0)
        return -1;
    return qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
}

CopyOutcome CopyToPlayer(const QString& source, const std::vector<Piece>& pieces,
                         const QString& destination, const CopyProgress& progress,
                         const std::atomic<bool>* stop, bool syncFolder)
{
    const QFileInfo destInfo(destination);
    const QString folder = destInfo.absolutePath();
    const qint64 total = TotalLength(pieces);

    Fd in(open(Native(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        return {CopyOutcome::Failed, QStringLiteral("cannot read %1: %2").arg(source, ErrnoText(errno))};

    // A hidden work name the player's menus skip; a free one is found.
    QString work;
    Fd out;
    for (int i = 0; i < 100 && out.Get() < 0; ++i) {
        work = QDir(folder).filePath(QStringLiteral(".%1%2.part")
                                         .arg(destInfo.fileName(), i == 0 ? QString() : QStringLiteral(".%1").arg(i)));
        out.Reset(open(Native(work).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (out.Get() < 0 && errno != EEXIST)
            return {CopyOutcome::Failed, QStringLiteral("cannot write on the player: %1").arg(ErrnoText(errno))};
    }
    if (out.Get() < 0)
        return {CopyOutcome::Failed, QStringLiteral("cannot write on the player: too many unfinished copies in %1").arg(folder)};
    // Out of our way on the way out unless the copy got its name; by the
    // descriptor's identity, so nothing that took the name since goes.
    struct stat workStat {};
    fstat(out.Get(), &workStat);
    auto dropWork = [&] {
        out.Close();
        struct stat now {};
        if (lstat(Native(work).constData(), &now) == 0 && now.st_ino == workStat.st_ino && now.st_dev == workStat.st_dev)
            unlink(Native(work).constData());
    };
    auto fail = [&](const QString& reason) {
        const int err = errno;
        dropWork();
        errno = err;
        return CopyOutcome{CopyOutcome::Failed, reason};
    };

    // Tell the file system the size up front where it can take it: a full
    // stick is found before any block is written. Not all can (FAT through
    // FUSE); then the writes find out.
    if (total > 0) {
        if (fallocate(out.Get(), 0, 0, total) != 0 && (errno == ENOSPC || errno == EFBIG))
            return fail(QStringLiteral("cannot copy onto the player: %1").arg(ErrnoText(errno)));
    }

    std::vector<char> buffer(static_cast<size_t>(std::min<qint64>(kBlock, std::max<qint64>(total, 1))));
    bool kernelCopy = true;
    qint64 done = 0;
    for (const Piece& piece : pieces) {
        qint64 at = 0;
        const qint64 length = piece.bytes.isEmpty() ? piece.length : piece.bytes.size();
        while (at < length) {
            if (stop && stop->load())
                return dropWork(), CopyOutcome{CopyOutcome::Stopped, QStringLiteral("stopped")};
            const qint64 n = std::min(kBlock, length - at);
            bool sourceFailed = false;
            const bool ok = piece.bytes.isEmpty()
                ? CopyRange(in.Get(), out.Get(), piece.offset + at, n, buffer, &kernelCopy, &sourceFailed)
                : WriteAll(out.Get(), piece.bytes.constData() + at, n);
            if (!ok) {
                const int err = errno;
                if (sourceFailed)
                    return fail(QStringLiteral("cannot read %1: %2").arg(source, ErrnoText(err)));
                return fail(QStringLiteral("cannot copy onto the player: %1").arg(ErrnoText(err)));
            }
            at += n;
            done += n;
            if (progress)
                progress(done, total);
        }
    }
    // The bytes on the device before the name: a player pulled out right
    // after "done" keeps a whole file. Some FUSE file systems have no fsync.
    if (fsync(out.Get()) != 0 && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return fail(QStringLiteral("cannot copy onto the player: %1").arg(ErrnoText(errno)));
    if (stop && stop->load())
        return dropWork(), CopyOutcome{CopyOutcome::Stopped, QStringLiteral("stopped")};
    if (out.Close() != 0)
        return fail(QStringLiteral("cannot copy onto the player: %1").arg(ErrnoText(errno)));
    if (!MoveNoReplace(work, destination)) {
        const int err = errno;
        dropWork();
        if (err == EEXIST)
            return {CopyOutcome::Failed, QStringLiteral("%1 appeared on the player meanwhile").arg(destInfo.fileName()), true};
        return {CopyOutcome::Failed, QStringLiteral("cannot name the copy on the player: %1").arg(ErrnoText(err))};
    }
    // The new name on the device too.
    if (syncFolder) {
        Fd dir(open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Get() >= 0)
            fsync(dir.Get());
    }
    return {CopyOutcome::Done, {}};
}

}  // namespace tevarro::player
