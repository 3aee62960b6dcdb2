/*
 * Puts an MP4 and an optional thumbnail on a PSP Memory Stick. SendToPsp picks the folder and
 * prefix from the video codec, builds the copy's pieces with the PSP title box, checks free space
 * and then makes any missing MP_ROOT or slot folder. It then takes the next free number and copies
 * the thumbnail before the video through CopyToPlayer. When a name is taken meanwhile it retries
 * with a fresh number, up to five times. MadeFolders removes folders it made, if they are still
 * empty, whenever the send returns before Keep.
 */
#include "player/psp.h"

#include "player/mp4_boxes.h"
#include "player/safe_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

namespace tevarro::player {

namespace {

// Folder creation the send undoes when it does not finish.
class MadeFolders {
public:
    // Runs on every early return of the send. Folders go in reverse order so a child goes before
    // its parent, and rmdir leaves any folder that is not empty.
    ~MadeFolders()
    {
        if (keep_)
            return;
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            QDir().rmdir(*it);  // only when still empty
    }
    // The entry of `parent` named `name` ignoring case, made when missing.
    QString Ensure(const QString& parent, const QString& name, QString* reason)
    {
        // An existing entry matched ignoring case is reused under its on-stick spelling, so
        // "mp_root" serves for MP_ROOT. Only folders made here are recorded for removal.
        const QString found = FindCaseless(parent, name);
        const QString path = QDir(parent).filePath(found.isEmpty() ? name : found);
        if (!found.isEmpty()) {
            if (QFileInfo(path).isDir())
                return path;
            *reason = QStringLiteral("%1 on the player is not a folder").arg(path);
            return {};
        }
        if (!QDir().mkdir(path)) {
            *reason = QStringLiteral("cannot make the folder %1 on the player: %2").arg(path, ErrnoText(errno));
            return {};
        }
        made_.push_back(path);
        return path;
    }
    void Keep() { keep_ = true; }

private:
    std::vector<QString> made_;
    bool keep_ = false;
};

SendResult Failed(const QString& reason) { return {SendStatus::Failed, reason, {}}; }

// Rounds up in decimal megabytes: 1,000,001 bytes reads "2".
QString Megabytes(qint64 bytes) { return QString::number((bytes + 999'999) / 1'000'000); }

}  // namespace

int NextPspNumber(const QString& folder, const QString& prefix)
{
    // The pattern is three letters or digits, then five digits, then any extension. "M4V10042.MP4"
    // yields prefix M4V and number 10042. highest starts at 10000, so an empty folder gives 10001,
    // and lower numbers such as M4V00005 never pull it down.
    static const QRegularExpression kNumbered(QStringLiteral("^([A-Za-z0-9]{3})(\\d{5})(\\..*)?$"));
    int highest = kFirstPspNumber - 1;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        // Our own unfinished copies (".M4V10001.MP4.part") hold their number too.
        QString name = entry;
        if (name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".part")))
            name = name.mid(1);
        const QRegularExpressionMatch m = kNumbered.match(name);
        if (m.hasMatch() && m.captured(1).compare(prefix, Qt::CaseInsensitive) == 0)
            highest = std::max(highest, m.captured(2).toInt());
    }
    // When the highest in use is 19999, 0 is returned and the send reports no free number.
    return highest >= kLastPspNumber ? 0 : highest + 1;
}

SendResult SendToPsp(const Player& player, const QString& mp4Path, const QString& thmPath,
                     const QString& title, const SendProgress& progress,
                     const std::atomic<bool>* stop, const SendSeams& seams)
{
    const Mp4Facts facts = ReadMp4Facts(mp4Path);
    if (!facts.valid)
        return Failed(QStringLiteral("%1 is not an MP4 file Tevarro can read").arg(mp4Path));
    PspSlot slot;
    if (facts.video == Mp4Video::H264)
        slot = {QStringLiteral("100ANV01"), QStringLiteral("MAQ")};
    else if (facts.video == Mp4Video::Mpeg4Visual)
        slot = {QStringLiteral("100MNV01"), QStringLiteral("M4V")};
    else
        return Failed(QStringLiteral("the PSP plays only MPEG-4 and H.264 video"));

    // The PSP lists the file's name when there is no title: the caption,
    // else the title the file already carries.
    const QString shown = title.trimmed().isEmpty() ? facts.title.trimmed() : title.trimmed();
    QString why;
    // When the file already has a PSP title, this gives the whole file unchanged. Empty pieces
    // mean a failure, with the reason in why.
    const std::vector<Piece> videoPieces = PiecesWithPspTitle(mp4Path, shown, &why);
    if (videoPieces.empty())
        return Failed(why);
    std::vector<Piece> thumbPieces;
    // A missing thumbnail is simply skipped; an unreadable one fails the send.
    if (!thmPath.isEmpty() && QFileInfo::exists(thmPath)) {
        thumbPieces = WholeFile(thmPath, &why);
        if (thumbPieces.empty())
            return Failed(why);
    }
    const qint64 videoBytes = TotalLength(videoPieces);
    const qint64 thumbBytes = TotalLength(thumbPieces);
    const qint64 total = videoBytes + thumbBytes;

    // Room for both files and what FAT's clusters and folder entries round
    // up to.
    const qint64 needed = total + 256 * 1024;
    const qint64 free = seams.freeBytes ? seams.freeBytes(player.root) : FreeBytesAt(player.root);
    // A negative free count means the volume could not be asked, and then the check is skipped.
    if (free >= 0 && free < needed)
        return Failed(QStringLiteral("not enough room on the player: %1 MB needed, %2 MB free")
                          .arg(Megabytes(needed), Megabytes(free)));

    MadeFolders folders;
    const QString mpRoot = folders.Ensure(player.root, QStringLiteral("MP_ROOT"), &why);
    if (mpRoot.isEmpty())
        return Failed(why);
    slot.folder = folders.Ensure(mpRoot, slot.folder, &why);
    if (slot.folder.isEmpty())
        return Failed(why);

    const QString ext = QStringLiteral(".MP4");
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Recomputed on each attempt, so a number that another program took or that a leftover
        // .part file holds is passed over.
        const int number = NextPspNumber(slot.folder, slot.prefix);
        if (number == 0)
            return Failed(QStringLiteral("%1 on the player has no free number left").arg(slot.folder));
        const QString base = QDir(slot.folder).filePath(slot.prefix + QString::number(number));
        const QString videoPath = base + ext;
        const QString thumbPath = base + QStringLiteral(".THM");

        // The thumbnail first: alone it is invisible on the PSP's menu, and
        // it goes again when the video does not arrive.
        if (!thumbPieces.empty()) {
            // The thumbnail reports its own progress, then the video adds thumbBytes to its own.
            // With a 64 KB thumbnail, 1 MB of video reads 1 MB + 64 KB of total.
            const CopyOutcome thumb = CopyToPlayer(thmPath, thumbPieces, thumbPath,
                [&](qint64 done, qint64) { if (progress) progress(done, total); }, stop, false);
            if (thumb.kind == CopyOutcome::Stopped)
                return {SendStatus::Stopped, thumb.reason, {}};
            if (thumb.kind == CopyOutcome::Failed) {
                if (thumb.nameTaken)
                    continue;  // someone else took the number; the next one
                return Failed(thumb.reason);
            }
        }
        const CopyOutcome video = CopyToPlayer(mp4Path, videoPieces, videoPath,
            [&](qint64 done, qint64) { if (progress) progress(thumbBytes + done, total); }, stop);
        if (video.kind != CopyOutcome::Done) {
            // Removing the thumbnail keeps no orphan .THM under a number whose video never
            // arrived.
            if (!thumbPieces.empty())
                QFile::remove(thumbPath);
            if (video.kind == CopyOutcome::Stopped)
                return {SendStatus::Stopped, video.reason, {}};
            if (video.nameTaken)
                continue;
            return Failed(video.reason);
        }
        // Past this point the folders made on the stick stay.
        folders.Keep();
        return {SendStatus::Sent, {}, videoPath};
    }
    return Failed(QStringLiteral("another program keeps taking the names in %1").arg(slot.folder));
}

}  // namespace tevarro::player
