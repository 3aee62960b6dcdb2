/*
 * Sends an MP4 video to an iPod through libgpod; when built without the library, both entry points
 * refuse. SendToIpod holds a single process-wide lock while it parses the iPod's database, checks
 * the model against RefusalFor, reads the MP4's facts and checks free space. It then enters a
 * movie track, copies the file, finalizes the track and keeps a backup of the database. Last, it
 * writes the database and records the written file's identity in LastWritten, which lets
 * KeepBackup skip later backups. Each failure after the track is entered removes the track again,
 * and also the copied file once the copy is made.
 */
#include "player/ipod.h"

#include "player/mp4_boxes.h"
#include "player/safe_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef TEVARRO_WITH_GPOD
extern "C" {
#include <gpod/itdb.h>
}
#endif

#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace tevarro::player {

#ifndef TEVARRO_WITH_GPOD

// Without libgpod every root gets the same refusal and `model` is left as it is.
QString IpodRefusal(const QString&, QString*)
{
    return QStringLiteral("this build of Tevarro has no iPod support (it was built without libgpod)");
}

SendResult SendToIpod(const Player&, const QString&, const QString&, const QString&,
                      const SendProgress&, const std::atomic<bool>*, const SendSeams&)
{
    return {SendStatus::Failed, IpodRefusal({}, nullptr), {}};
}

#else

namespace {

// These deleters let each early return free the libgpod and GLib objects it holds.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

struct DbDeleter {
    void operator()(Itdb_iTunesDB* db) const { itdb_free(db); }
};
struct DeviceDeleter {
    void operator()(Itdb_Device* d) const { itdb_device_free(d); }
};

// Owns at most one GError. Out frees any earlier error and hands out a cleared slot, so a single
// Error can be passed to several calls in turn and Text reports the latest one.
class Error {
public:
    ~Error()
    {
        if (error_)
            g_error_free(error_);
    }
    GError** Out()
    {
        if (error_)
            g_error_free(error_);
        error_ = nullptr;
        return &error_;
    }
    QString Text() const
    {
        // Falls back to a fixed text when a call failed without setting a message.
        return error_ && error_->message ? QString::fromUtf8(error_->message) : QStringLiteral("unknown error");
    }

private:
    GError* error_ = nullptr;
};

// One database per iPod, one writer at a time; also guards lastWritten.
std::mutex& IpodLock()
{
    static std::mutex lock;
    return lock;
}

// The iTunesDB each iPod had right after Tevarro last wrote it, by root.
// When the file on the iPod is another one (first write since it was
// plugged in, or another program wrote since), a fresh backup is kept.
struct FileIdentity {
    // Device, inode, size and modification time in nanoseconds. A database replaced by rename gets
    // a new inode, so it compares unequal even if size and time match.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    qint64 mtimeNs = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
std::map<QString, FileIdentity>& LastWritten()
{
    static std::map<QString, FileIdentity> map;
    return map;
}

bool IdentityOf(const QString& path, FileIdentity* id)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    return true;
}

QString ModelOf(const Itdb_IpodInfo* info)
{
    return QStringLiteral("iPod %1 %2")
        .arg(QString::fromUtf8(itdb_info_get_ipod_generation_string(info->ipod_generation)),
             QString::fromUtf8(itdb_info_get_ipod_model_name_string(info->ipod_model)));
}

// An empty result means the iPod is accepted. The checks run in order: unknown model, no video
// playback, then the generations that need a signature.
QString RefusalFor(const Itdb_Device* device, QString* model)
{
    const Itdb_IpodInfo* info = itdb_device_get_ipod_info(device);
    if (!info || info->ipod_generation == ITDB_IPOD_GENERATION_UNKNOWN) {
        return QStringLiteral(
            "Tevarro cannot tell which iPod this is: iPod_Control/Device/SysInfo names no model "
            "(ModelNumStr) and there is no SysInfoExtended. Plug it in again on a system with "
            "libgpod's helper (package libgpod-common), which writes SysInfoExtended");
    }
    if (model)
        *model = ModelOf(info);
    if (!itdb_device_supports_video(device))
        return QStringLiteral("this iPod (%1) does not play video").arg(ModelOf(info));
    // Generations not listed here fall to the default case and are accepted.
    switch (info->ipod_generation) {
    case ITDB_IPOD_GENERATION_CLASSIC_1:
    case ITDB_IPOD_GENERATION_CLASSIC_2:
    case ITDB_IPOD_GENERATION_CLASSIC_3:
    case ITDB_IPOD_GENERATION_NANO_3:
    case ITDB_IPOD_GENERATION_NANO_4: {
        // These show an empty iPod unless the database is signed with a
        // hash of their FirewireGuid.
        const GString_ guid(itdb_device_get_sysinfo(device, "FirewireGuid"));
        // The returned string is owned by the caller and freed through GString_; it must be both
        // present and non-empty.
        if (!guid || !*guid) {
            return QStringLiteral(
                "this iPod (%1) accepts only a database signed with its FirewireGuid, which is "
                "not in iPod_Control/Device/SysInfo or SysInfoExtended. Plug it in again on a "
                "system with libgpod's helper (package libgpod-common), or add the line "
                "\"FirewireGuid: 0x...\" to SysInfo with the 16-digit serial number that "
                "\"lsusb -v\" shows for the iPod")
                .arg(ModelOf(info));
        }
        return {};
    }
    case ITDB_IPOD_GENERATION_NANO_5:
    case ITDB_IPOD_GENERATION_NANO_6:
    case ITDB_IPOD_GENERATION_TOUCH_1:
    case ITDB_IPOD_GENERATION_TOUCH_2:
    case ITDB_IPOD_GENERATION_TOUCH_3:
    case ITDB_IPOD_GENERATION_TOUCH_4:
    case ITDB_IPOD_GENERATION_IPHONE_1:
    case ITDB_IPOD_GENERATION_IPHONE_2:
    case ITDB_IPOD_GENERATION_IPHONE_3:
    case ITDB_IPOD_GENERATION_IPHONE_4:
    case ITDB_IPOD_GENERATION_IPAD_1:
        return QStringLiteral("this iPod (%1) needs a database signature Tevarro cannot make; "
                              "use iTunes or Finder for it")
            .arg(ModelOf(info));
    default:
        return {};
    }
}

// Takes `track` out of every playlist, then out of the database (and frees
// it). A playlist still holding it would point at freed memory.
void Unenter(Itdb_iTunesDB* db, Itdb_Track* track)
{
    for (GList* it = db->playlists; it; it = it->next) {
        auto* playlist = static_cast<Itdb_Playlist*>(it->data);
        // Loops until the playlist no longer holds the track, so a track listed more than once is
        // removed each time.
        while (itdb_playlist_contains_track(playlist, track))
            itdb_playlist_remove_track(playlist, track);
    }
    itdb_track_remove(track);
}

// Keeps the iTunesDB as it is now beside it, unless it is the one Tevarro
// wrote last. Replaces an older backup only once the new one is whole.
bool KeepBackup(const QString& root, const QString& dbPath, QString* reason)
{
    FileIdentity now;
    if (!IdentityOf(dbPath, &now))
        return true;  // nothing yet to keep
    const auto last = LastWritten().find(root);
    if (last != LastWritten().end() && last->second == now)
        return true;
    const QString backup = QFileInfo(dbPath).dir().filePath(QString::fromLatin1(kIpodBackupName));
    const QString fresh = backup + QStringLiteral(".new");
    // A leftover ".new" from an earlier interrupted run is cleared first.
    QFile::remove(fresh);
    const std::vector<Piece> whole = WholeFile(dbPath, reason);
    if (whole.empty())
        return false;
    // The copy goes to ".new" and is renamed over the backup only once it is complete, so a
    // failure keeps the previous backup.
    const CopyOutcome copied = CopyToPlayer(dbPath, whole, fresh, {}, nullptr);
    if (copied.kind != CopyOutcome::Done) {
        *reason = copied.reason;
        return false;
    }
    if (rename(QFile::encodeName(fresh).constData(), QFile::encodeName(backup).constData()) != 0) {
        *reason = ErrnoText(errno);
        QFile::remove(fresh);
        return false;
    }
    return true;
}

SendResult Failed(const QString& reason) { return {SendStatus::Failed, reason, {}}; }

}  // namespace

// Reads only the iPod's SysInfo files; the database itself is not parsed.
QString IpodRefusal(const QString& root, QString* model)
{
    std::unique_ptr<Itdb_Device, DeviceDeleter> device(itdb_device_new());
    itdb_device_set_mountpoint(device.get(), QFile::encodeName(root).constData());
    itdb_device_read_sysinfo(device.get());
    return RefusalFor(device.get(), model);
}

SendResult SendToIpod(const Player& player, const QString& mp4Path, const QString& thmPath,
                      const QString& title, const SendProgress& progress,
                      const std::atomic<bool>* stop, const SendSeams& seams)
{
    // The lock is held for the whole send, the file copy included, so a second send waits until
    // this one finishes.
    std::lock_guard<std::mutex> lock(IpodLock());
    const QByteArray mount = QFile::encodeName(player.root);
    const QByteArray source = QFile::encodeName(mp4Path);

    Error error;
    std::unique_ptr<Itdb_iTunesDB, DbDeleter> db(itdb_parse(mount.constData(), error.Out()));
    if (!db)
        return Failed(QStringLiteral("cannot read the iPod's database: %1").arg(error.Text()));
    // Checked against the device of the parsed database. The model name is not needed here.
    const QString refusal = RefusalFor(db->device, nullptr);
    if (!refusal.isEmpty())
        return Failed(refusal);
    Itdb_Playlist* master = itdb_playlist_mpl(db.get());
    if (!master)
        return Failed(QStringLiteral("the iPod's database has no main playlist; let the iPod or "
                                     "iTunes repair it first"));

    const Mp4Facts facts = ReadMp4Facts(mp4Path);
    if (!facts.valid)
        return Failed(QStringLiteral("%1 is not an MP4 file Tevarro can read").arg(mp4Path));
    if (facts.video != Mp4Video::H264 && facts.video != Mp4Video::Mpeg4Visual)
        return Failed(QStringLiteral("the iPod plays only MPEG-4 and H.264 video"));
    QString why;
    const std::vector<Piece> pieces = WholeFile(mp4Path, &why);
    if (pieces.empty())
        return Failed(why);

    // The path may be missing. Then dbSize is 0, the room check covers only the video and slack,
    // and no backup is made.
    const GString_ dbPathRaw(itdb_get_itunesdb_path(mount.constData()));
    const QString dbPath = dbPathRaw ? QFile::decodeName(dbPathRaw.get()) : QString();
    // The file, the database written anew beside the old one, the backup,
    // and slack for the artwork.
    const qint64 dbSize = dbPath.isEmpty() ? 0 : QFileInfo(dbPath).size();
    // For example, a 700,000,000-byte video and a 1,000,000-byte database need 700,000,000 +
    // 3,000,000 + 2,097,152 = 705,097,152 bytes, reported as 706 MB because it is rounded up.
    const qint64 needed = TotalLength(pieces) + 3 * dbSize + 2 * 1024 * 1024;
    const qint64 free = seams.freeBytes ? seams.freeBytes(player.root) : FreeBytesAt(player.root);
    // A negative free count means unknown, and the room check is skipped.
    if (free >= 0 && free < needed) {
        return Failed(QStringLiteral("not enough room on the iPod: %1 MB needed, %2 MB free")
                          .arg((needed + 999'999) / 1'000'000)
                          .arg(free / 1'000'000));
    }

    // The iPod lists what the database says; never an empty title.
    QString shown = title.trimmed();
    if (shown.isEmpty())
        shown = facts.title.trimmed();
    if (shown.isEmpty())
        shown = QFileInfo(mp4Path).completeBaseName();
    Itdb_Track* track = itdb_track_new();
    track->title = g_strdup(shown.toUtf8().constData());
    track->filetype = g_strdup("MPEG-4 video file");
    // Set, never guessed: an untyped track is filed under music.
    track->mediatype = ITDB_MEDIATYPE_MOVIE;
    track->movie_flag = 0x01;
    // The duration and size are clamped to the widths of libgpod's fields instead of wrapping.
    track->tracklen = gint32(std::min<qint64>(facts.durationMs, G_MAXINT32));
    track->size = guint32(std::min<qint64>(facts.fileSize, G_MAXUINT32));
    track->time_added = track->time_modified = std::time(nullptr);
    // The track goes into the database and its main playlist before the copy, because the
    // destination name is derived from the track. From here on every failure has to call Unenter.
    itdb_track_add(db.get(), track, -1);
    itdb_playlist_add_track(master, track, -1);

    const GString_ destRaw(itdb_cp_get_dest_filename(track, nullptr, source.constData(), error.Out()));
    if (!destRaw) {
        Unenter(db.get(), track);
        return Failed(QStringLiteral("no place for the video on the iPod: %1").arg(error.Text()));
    }
    const QString dest = QFile::decodeName(destRaw.get());
    // Both `progress` and `stop` are passed to the copy. A stop there reports Stopped, not Failed.
    const CopyOutcome copied = CopyToPlayer(mp4Path, pieces, dest, progress, stop);
    if (copied.kind != CopyOutcome::Done) {
        Unenter(db.get(), track);
        return {copied.kind == CopyOutcome::Stopped ? SendStatus::Stopped : SendStatus::Failed, copied.reason, {}};
    }
    // Once the copy exists on the iPod, a failure must drop both the track and the copied file.
    auto dropCopy = [&] {
        Unenter(db.get(), track);
        QFile::remove(dest);
    };
    if (!itdb_cp_finalize(track, nullptr, destRaw.get(), error.Out())) {
        dropCopy();
        return Failed(QStringLiteral("cannot enter the video in the iPod's database: %1").arg(error.Text()));
    }
    // Thumbnails are set only when the file exists and the device shows artwork. The call's
    // outcome is not checked.
    if (!thmPath.isEmpty() && QFileInfo::exists(thmPath) && itdb_device_supports_artwork(db->device))
        itdb_track_set_thumbnails(track, QFile::encodeName(thmPath).constData());

    // The last point where a stop is honoured; after the database is written the video stays.
    if (stop && stop->load()) {
        dropCopy();
        return {SendStatus::Stopped, QStringLiteral("stopped"), {}};
    }
    if (!dbPath.isEmpty() && !KeepBackup(player.root, dbPath, &why)) {
        dropCopy();
        return Failed(QStringLiteral("cannot keep a copy of the iPod's database before writing it: %1").arg(why));
    }
    if (seams.beforeDatabaseWrite)
        seams.beforeDatabaseWrite();
    // libgpod writes the new iTunesDB under a temporary name and renames it
    // over the old one, so an interruption leaves one or the other whole.
    FileIdentity before;
    // Records the database's identity before the write, so a failed write can tell whether the
    // file was still replaced.
    const bool hadDatabase = !dbPath.isEmpty() && IdentityOf(dbPath, &before);
    if (!itdb_write(db.get(), error.Out())) {
        // libgpod can fail after the new iTunesDB took its name (renaming
        // the music files, say): then the iPod lists the video, and its
        // file must stay.
        FileIdentity after;
        // The database counts as replaced when it exists after the write and either did not exist
        // before or now differs from its earlier identity.
        const bool replaced = !dbPath.isEmpty() && IdentityOf(dbPath, &after) && (!hadDatabase || !(after == before));
        if (!replaced) {
            dropCopy();
            return Failed(QStringLiteral("cannot write the iPod's database (%1); the iPod keeps its "
                                         "earlier list").arg(error.Text()));
        }
        qWarning("The iPod's database was written but libgpod reported: %s", qPrintable(error.Text()));
    }
    // Recording what was written lets the next send to this root skip the backup, unless something
    // else rewrites the database in between.
    const GString_ writtenRaw(itdb_get_itunesdb_path(mount.constData()));
    FileIdentity written;
    if (writtenRaw && IdentityOf(QFile::decodeName(writtenRaw.get()), &written))
        LastWritten()[player.root] = written;
    return {SendStatus::Sent, {}, dest};
}

#endif

}  // namespace tevarro::player
