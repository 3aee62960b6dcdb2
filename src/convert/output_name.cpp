#include "convert/output_name.h"

#include "engines/local_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace tevarro {

namespace {

// An entry of the folder, a link counted by itself whatever it leads to. An
// entry that cannot be looked at (a name too long for the folder) counts as
// taken.
bool EntryExists(int folderFd, const QByteArray& name)
{
    struct stat st {};
    return fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool SameFile(int folderFd, const QByteArray& name, int fd)
{
    struct stat named {};
    struct stat held {};
    return fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0
           && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// FNV-1a of the name, as the engine names a short work file.
QByteArray Digest(const QByteArray& name)
{
    uint64_t hash = 14695981039346656037ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return QByteArray(text);
}

QByteArray PlaceholderOf(int folderFd, const QByteArray& base)
{
    const QByteArray full = base + ".part";
    struct stat st {};
    if (fstatat(folderFd, full.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENAMETOOLONG)
        return ".tevarro-" + Digest(base) + ".part";
    return full;
}

enum class Attempt { Claimed, Taken, Again, Failed };

// The work files a run that is gone left for `finalName`: the engine's
// "NAME.part" and "NAME.N.part", or their short form where the folder takes
// no long name; regular files only. From `first` on: an output's own "NAME.part"
// is its placeholder, not a work file.
void RemoveLeftWorkFiles(int folderFd, const QByteArray& finalName, int first)
{
    for (const QByteArray& stem : {finalName, ".tevarro-" + Digest(finalName)}) {
        for (int n = first; n <= 100; ++n) {
            const QByteArray name = stem + (n == 0 ? QByteArray(".part") : "." + QByteArray::number(n) + ".part");
            struct stat st {};
            if (fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                unlinkat(folderFd, name.constData(), 0);
        }
    }
}

// Creates the placeholder and locks it, or takes over one that nobody holds,
// with the work files of the run that left it (for the output `finalName` and
// its thumbnail `thumbnailName`).
Attempt TryClaim(int folderFd, const QByteArray& placeholder, const QByteArray& finalName,
                 const QByteArray& thumbnailName, int* fd, int* err)
{
    *fd = openat(folderFd, placeholder.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                 0666);
    if (*fd >= 0) {
        // Another chooser may have found it unlocked before this lock and
        // removed it as left over: then the name is not held by this file.
        const bool locked = flock(*fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno == EWOULDBLOCK) {
            close(*fd);
            return Attempt::Again;
        }
        if (!SameFile(folderFd, placeholder, *fd)) {
            close(*fd);
            return Attempt::Again;
        }
        return Attempt::Claimed;  // unlocked only where the file system has no locks
    }
    if (errno != EEXIST) {
        *err = errno;
        return Attempt::Failed;
    }
    // Something has the name. Only an empty regular file that no process
    // holds a lock on is a placeholder left over by a run that is gone.
    const int old = openat(folderFd, placeholder.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (old < 0)
        return Attempt::Taken;
    struct stat st {};
    const bool stale = fstat(old, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0
                       && flock(old, LOCK_EX | LOCK_NB) == 0;
    if (stale && SameFile(folderFd, placeholder, old)) {
        // Removed while locked, so no other chooser takes it meanwhile:
        // first what the gone run was writing, then the placeholder, which
        // is made anew like any claim.
        RemoveLeftWorkFiles(folderFd, finalName, 1);
        RemoveLeftWorkFiles(folderFd, thumbnailName, 0);
        unlinkat(folderFd, placeholder.constData(), 0);
        close(old);
        return Attempt::Again;
    }
    close(old);
    return stale ? Attempt::Again : Attempt::Taken;
}

}  // namespace

OutputClaim::OutputClaim(QString name, int folderFd, QByteArray placeholder, int placeholderFd)
    : name_(std::move(name)), folderFd_(folderFd), placeholder_(std::move(placeholder)), placeholderFd_(placeholderFd)
{
}

OutputClaim::OutputClaim(OutputClaim&& other) noexcept
    : name_(std::move(other.name_)),
      folderFd_(std::exchange(other.folderFd_, -1)),
      placeholder_(std::move(other.placeholder_)),
      placeholderFd_(std::exchange(other.placeholderFd_, -1))
{
}

OutputClaim::~OutputClaim()
{
    if (placeholderFd_ >= 0) {
        struct stat st {};
        // Removed before the lock goes with the descriptor.
        if (SameFile(folderFd_, placeholder_, placeholderFd_) && fstat(placeholderFd_, &st) == 0
            && S_ISREG(st.st_mode) && st.st_size == 0) {
            unlinkat(folderFd_, placeholder_.constData(), 0);
        }
        close(placeholderFd_);
    }
    if (folderFd_ >= 0)
        close(folderFd_);
}

std::optional<OutputClaim> ClaimOutputName(const QString& folder, const QString& caption, QString* why)
{
    auto failed = [why](int err) {
        if (why) {
            *why = err == ENAMETOOLONG ? QStringLiteral("the file name is too long for the output folder")
                                       : QStringLiteral("cannot write into the output folder: %1")
                                             .arg(QString::fromLocal8Bit(strerror(err)).toLower());
        }
        return std::nullopt;
    };
    const QByteArray folderBytes = LocalBytes(folder);
    const int folderFd = open(folderBytes.isEmpty() ? "." : folderBytes.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return failed(errno);
    for (int n = 0; n <= 100; ++n) {
        const QString base = caption + (n == 0 ? QString() : QLatin1Char('_') + QString::number(n)) + QStringLiteral(".mp4");
        const QByteArray baseBytes = LocalBytes(base);
        const QByteArray thumbnailBytes = LocalBytes(ThumbnailName(base));
        struct stat st {};
        if (fstatat(folderFd, baseBytes.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENAMETOOLONG) {
            close(folderFd);
            return failed(ENAMETOOLONG);  // no longer name would fit either
        }
        if (EntryExists(folderFd, baseBytes) || EntryExists(folderFd, thumbnailBytes))
            continue;
        // The placeholder's exclusive creation is the claim: of two choosers
        // that found the name free at once, one gets it.
        const QByteArray placeholder = PlaceholderOf(folderFd, baseBytes);
        int fd = -1;
        int err = 0;
        Attempt attempt = Attempt::Again;
        for (int tries = 0; tries < 5 && attempt == Attempt::Again; ++tries)
            attempt = TryClaim(folderFd, placeholder, baseBytes, thumbnailBytes, &fd, &err);
        if (attempt == Attempt::Failed) {
            close(folderFd);
            return failed(err);
        }
        if (attempt != Attempt::Claimed)
            continue;
        const int claimFolderFd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
        if (claimFolderFd < 0) {
            err = errno;
            unlinkat(folderFd, placeholder.constData(), 0);
            close(fd);
            close(folderFd);
            return failed(err);
        }
        OutputClaim claim(folder + base, claimFolderFd, placeholder, fd);
        // An output or thumbnail made in the meantime by a program that
        // does not claim: leave the name to it.
        if (EntryExists(folderFd, baseBytes) || EntryExists(folderFd, thumbnailBytes))
            continue;
        close(folderFd);
        return claim;
    }
    close(folderFd);
    if (why)
        *why = QStringLiteral("all output names are taken");
    return std::nullopt;
}

QString ThumbnailName(const QString& outputName)
{
    const qsizetype dot = outputName.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? outputName : outputName.left(dot)) + QStringLiteral(".THM");
}

}  // namespace tevarro
