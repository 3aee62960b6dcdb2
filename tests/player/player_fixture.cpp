/*
 * Builds sample media once with the ffmpeg command-line tool and keeps it in a cache folder
 * between runs. It also records folder trees so a test can prove nothing changed, and it prepares
 * volumes that are small, read-only or full. MakeMedia is the one path that writes media files;
 * the four named outputs only hand it argument lists, and Mpeg4Output and H264Output start from
 * the shared inputs in Source. Snapshot and WorkFiles each walk a tree on their own. TmpfsMount
 * ties a tmpfs mount to a temporary folder for the object's lifetime, and FillUp writes into a
 * folder until the file system takes no more bytes.
 */
#include "player_fixture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tevarro::test {

QString MakeMedia(const QString& name, const QStringList& args)
{
    // QStringLiteral needs a string literal, so the cache path comes in at build time and not from
    // the environment; because the folder outlives the run, media are encoded only on the first
    // run that needs them.
    const QString cache = QStringLiteral(TEVARRO_MEDIA_CACHE);
    QDir().mkpath(cache);
    const QString file = QDir(cache).filePath(name);
    // A missing file also has size 0, so only a non-empty cached file is reused and an empty
    // leftover is encoded again.
    if (QFileInfo(file).size() > 0)
        return file;
    // Tests run as processes of their own, several at once: each makes its
    // own work file, and the rename puts a whole one in place.
    const QString work = file + QStringLiteral(".%1.work.mp4").arg(QCoreApplication::applicationPid());
    QProcess ffmpeg;
    // -y lets ffmpeg overwrite a work file of the same name. The output path goes last, after the
    // caller's arguments, so the caller's -f picks the container even though the work name always
    // ends in .mp4.
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args + QStringList{work});
    // A run over two minutes and a non-zero exit are both reported through ADD_FAILURE, which does
    // not abort the test; the empty path then makes the caller's own checks fail.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed for " << name.toStdString() << ": "
                      << ffmpeg.readAllStandardError().toStdString();
        return {};
    }
    // rename(2) replaces: a whole file made by a neighbour is as good as ours.
    std::rename(QFile::encodeName(work).constData(), QFile::encodeName(file).constData());
    return file;
}

namespace {
QStringList Source(const QString& size, const QString& seconds)
{
    // Two endless lavfi sources, a test pattern at 30000/1001 frames per second and a 440 Hz tone;
    // -t cuts both to the given seconds, and +faststart moves the index ahead of the media data.
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=30000/1001").arg(size),
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
            "-t", seconds, "-pix_fmt", "yuv420p", "-ac", "2", "-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart"};
}
}  // namespace

QString Mpeg4Output()
{
    // The title given here is what the title test reads back through ReadMp4Facts.
    return MakeMedia(QStringLiteral("mpeg4.mp4"),
                     Source("320x240", "2") + QStringList{"-c:v", "mpeg4", "-b:v", "384k",
                                                          "-metadata", "title=Harbour at dusk", "-f", "mp4"});
}

QString H264Output()
{
    // Uses ffmpeg's ipod muxer. The title holds non-ASCII letters, so reading it back also tests
    // the UTF-8 round trip.
    return MakeMedia(QStringLiteral("h264.mp4"),
                     Source("320x240", "2") + QStringList{"-c:v", "libx264", "-profile:v", "baseline",
                                                          "-b:v", "384k", "-metadata",
                                                          QStringLiteral("title=Füße im Schnee"), "-f", "ipod"});
}

QString BigOutput()
{
    // Random luma in every pixel at -q:v 1 barely compresses, and the fault test asserts the six
    // seconds come out above 8 MiB. There is no audio input here.
    return MakeMedia(QStringLiteral("big.mp4"),
                     {"-f", "lavfi", "-i", "nullsrc=size=320x240:rate=30000/1001,geq=random(1)*255:128:128",
                      "-t", "6", "-c:v", "mpeg4", "-q:v", "1", "-movflags", "+faststart",
                      "-metadata", "title=Noise", "-f", "mp4"});
}

QString Thumbnail()
{
    // A single frame muxed as mjpeg, i.e. one JPEG image, cached under the .THM name the player
    // tests expect beside a video.
    return MakeMedia(QStringLiteral("thumb.THM"),
                     {"-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", "-f", "mjpeg"});
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::map<QString, QByteArray> Snapshot(const QString& root)
{
    std::map<QString, QByteArray> entries;
    // Hidden and system entries are included, so a stray dot-file left behind also shows up; only
    // the . and .. entries are skipped.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        // Folders get a fixed marker and no hash, so adding or removing even an empty folder
        // changes the map.
        if (it.fileInfo().isDir()) {
            entries[rel] = "dir";
            continue;
        }
        QFile f(path);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        // A file that cannot be opened still gets an entry: the hex SHA-1 of no data.
        if (f.open(QIODevice::ReadOnly))
            hash.addData(&f);
        entries[rel] = hash.result().toHex();
    }
    return entries;
}

QStringList WorkFiles(const QString& root)
{
    QStringList found;
    // Lists files only, so a folder whose name ends in .part is not reported.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".part")))
            found << path;
    }
    return found;
}

TmpfsMount::TmpfsMount(qint64 bytes)
{
    // Mounting needs effective root and a created temporary folder; otherwise mounted_ stays false
    // and ok() lets the test fall back or skip.
    if (geteuid() != 0 || !dir_.isValid())
        return;
    // For example, bytes = 3145728 gives the option string size=3145728,mode=0755.
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    mounted_ = mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0, options.constData()) == 0;
}

TmpfsMount::~TmpfsMount()
{
    // MNT_DETACH unmounts lazily, so a file still open inside cannot keep the mount busy. This
    // body runs before dir_ is destroyed, so QTemporaryDir removes the folder only after the
    // unmount.
    if (mounted_)
        umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
}

bool TmpfsMount::RemountReadOnly()
{
    // Remounts the same tmpfs in place with MS_RDONLY: the contents stay and later writes fail.
    // Gives false when nothing was mounted.
    return mounted_
        && mount(nullptr, QFile::encodeName(dir_.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

QString FillUp(const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    // O_TRUNC empties an existing file of this name first. If the file cannot be created, the path
    // is still returned and nothing is written.
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return path;
    static const QByteArray block(64 * 1024, 'x');
    // Writes 64 KiB blocks until write() returns 0 or -1, which on a full volume is ENOSPC.
    while (write(fd, block.constData(), block.size()) > 0) {
    }
    // The gap left below one block is then filled with writes of 4096, 2048, … down to 1 byte,
    // each size repeated until refused, so the volume ends with no free byte.
    for (int small = 4096; small > 0; small /= 2) {
        while (write(fd, block.constData(), small) > 0) {
        }
    }
    close(fd);
    return path;
}

}  // namespace tevarro::test
