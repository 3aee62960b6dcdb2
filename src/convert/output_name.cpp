#include "convert/output_name.h"

#include "engines/local_path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tevarro {

namespace {

QByteArray PlaceholderOf(const QString& output) { return LocalBytes(output) + ".part"; }

// lstat: a link counts by itself, whatever it leads to. An entry that
// cannot be looked at counts as taken.
bool EntryExists(const QByteArray& path)
{
    struct stat st {};
    return lstat(path.constData(), &st) == 0 || errno != ENOENT;
}

}  // namespace

OutputClaim::OutputClaim(QString name, QByteArray placeholder, dev_t dev, ino_t ino)
    : name_(std::move(name)), placeholder_(std::move(placeholder)), dev_(dev), ino_(ino)
{
}

OutputClaim::OutputClaim(OutputClaim&& other) noexcept
    : name_(std::move(other.name_)),
      placeholder_(std::exchange(other.placeholder_, QByteArray())),
      dev_(other.dev_),
      ino_(other.ino_)
{
}

OutputClaim::~OutputClaim()
{
    struct stat st {};
    if (placeholder_.isEmpty() || lstat(placeholder_.constData(), &st) != 0)
        return;
    if (st.st_dev == dev_ && st.st_ino == ino_ && S_ISREG(st.st_mode) && st.st_size == 0)
        unlink(placeholder_.constData());
}

std::optional<OutputClaim> ClaimOutputName(const QString& folder, const QString& caption, QString* why)
{
    for (int n = 0; n <= 100; ++n) {
        const QString name = folder + caption + (n == 0 ? QString() : QLatin1Char('_') + QString::number(n))
                             + QStringLiteral(".mp4");
        if (EntryExists(LocalBytes(name)) || EntryExists(LocalBytes(ThumbnailName(name))))
            continue;
        // The placeholder's exclusive creation is the claim: of two choosers
        // that found the name free at once, one gets it.
        const QByteArray placeholder = PlaceholderOf(name);
        const int fd = open(placeholder.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int err = errno;
            if (err == EEXIST)
                continue;
            if (why) {
                *why = err == ENAMETOOLONG ? QStringLiteral("the file name is too long for the output folder")
                                           : QStringLiteral("cannot write into the output folder: %1")
                                                 .arg(QString::fromLocal8Bit(strerror(err)).toLower());
            }
            return std::nullopt;
        }
        struct stat st {};
        fstat(fd, &st);
        close(fd);
        OutputClaim claim(name, placeholder, st.st_dev, st.st_ino);
        // An output or thumbnail made in the meantime by a program that
        // does not claim: leave the name to it.
        if (EntryExists(LocalBytes(name)) || EntryExists(LocalBytes(ThumbnailName(name))))
            continue;
        return claim;
    }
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
