// iPods made at test time with libgpod's own itdb_init_ipod, read back with
// itdb_parse after Tevarro has put videos on them.
#include "player_fixture.h"

#include "player/ipod.h"
#include "player/mp4_boxes.h"
#include "player/player.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#ifdef TEVARRO_WITH_GPOD
extern "C" {
#include <gpod/itdb.h>
}

namespace tevarro::test {
namespace {

using player::Player;
using player::PlayerKind;
using player::SendResult;
using player::SendStatus;

// The Video models differ only in the model number handed to libgpod. The Classic models differ in
// whether SysInfo carries a FirewireGuid. NoModel removes SysInfo altogether.
enum class Model { Video5G, Video55G, ClassicWithGuid, ClassicWithoutGuid, NoModel };

// Written into SysInfo as the FirewireGuid line of the Classic that can receive.
const char* kGuid = "0x000A27001234ABCD";

// Creates iPod_Control/Device if needed and replaces SysInfo's whole content with text.
void WriteSysInfo(const QString& root, const QByteArray& text)
{
    const QString device = QDir(root).filePath("iPod_Control/Device");
    QDir().mkpath(device);
    QFile f(QDir(device).filePath("SysInfo"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A blank iPod of `model` at `root`, as libgpod lays one out.
void MakeIpod(const QString& root, Model model)
{
    // Only Video55G uses MA446. ClassicWithoutGuid is therefore initialised as MA002 and only
    // afterwards claims to be a Classic.
    const char* number = model == Model::Video55G ? "MA446" : "MA002";
    if (model == Model::ClassicWithGuid) {
        // The Classic's first database already needs the GUID.
        WriteSysInfo(root, QByteArray("FirewireGuid: ") + kGuid + "\n");
        number = "MB029";
    }
    GError* error = nullptr;
    const bool ok = itdb_init_ipod(QFile::encodeName(root).constData(), number, "Tevarro test", &error);
    ASSERT_TRUE(ok) << (error ? error->message : "");
    // Overwritten after init, so init succeeds, yet the resulting SysInfo names a Classic with no
    // GUID line.
    if (model == Model::ClassicWithoutGuid)
        WriteSysInfo(root, "ModelNumStr: MB029\n");
    if (model == Model::NoModel)
        QFile::remove(QDir(root).filePath("iPod_Control/Device/SysInfo"));
}

QString DbPath(const QString& root) { return QDir(root).filePath("iPod_Control/iTunes/iTunesDB"); }

// Parses the database on construction and frees it on destruction. EXPECT rather than ASSERT is
// used because a constructor cannot abort the test, so callers check db for null.
struct Db {
    explicit Db(const QString& root)
    {
        GError* error = nullptr;
        db = itdb_parse(QFile::encodeName(root).constData(), &error);
        EXPECT_NE(db, nullptr) << (error ? error->message : "");
    }
    ~Db()
    {
        if (db)
            itdb_free(db);
    }
    // Scans the track list in order, skipping untitled tracks, and returns the first exact title
    // match. It returns null when nothing matches or the parse failed.
    Itdb_Track* ByTitle(const QString& title) const
    {
        for (GList* it = db ? db->tracks : nullptr; it; it = it->next) {
            auto* track = static_cast<Itdb_Track*>(it->data);
            if (track->title && QString::fromUtf8(track->title) == title)
                return track;
        }
        return nullptr;
    }
    Itdb_iTunesDB* db = nullptr;
};

// Records a failure when the folder is not found as an iPod, but still returns a default Player so
// the caller's own checks can run.
Player IpodAt(const QString& root)
{
    const std::optional<Player> found = player::PlayerAt(root);
    EXPECT_TRUE(found.has_value());
    EXPECT_EQ(found.value_or(Player{}).kind, PlayerKind::Ipod);
    return found.value_or(Player{});
}

struct ModelCase {
    const char* name;
    Model model;
    // Whether the 20-byte hash field at 0x58 of the written database is expected to be filled.
    bool signedDb;   // the database carries the Classic's hash
};
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class IpodSend : public ::testing::TestWithParam<ModelCase> {};

// Both outputs go in turn to the same iPod. After each send, the last progress report must give
// done equal to total, and total equal to the source size.
TEST_P(IpodSend, TwoOutputsAreListedAsMoviesWithTitleLengthSizeAndArtwork)
{
    const ModelCase& c = GetParam();
    QTemporaryDir ipod;
    MakeIpod(ipod.path(), c.model);
    // Read before any send, so it can later be compared with the backup kept on the iPod.
    const QByteArray blankDb = FileBytes(DbPath(ipod.path()));
    const Player player = IpodAt(ipod.path());
    ASSERT_TRUE(player.CanReceive()) << player.refusal.toStdString();

    struct Row {
        QString source;
        QString title;
    };
    const Row rows[] = {{Mpeg4Output(), QStringLiteral("First row")},
                        {H264Output(), QStringLiteral("Zweite Zeile – Füße im Schnee")}};
    for (const Row& row : rows) {
        qint64 lastDone = 0;
        // Starts at -1 so a callback that is never called fails the comparison with the file size.
        qint64 lastTotal = -1;
        const SendResult r = player::SendToPlayer(player, row.source, Thumbnail(), row.title,
                                                  [&](qint64 done, qint64 total) { lastDone = done; lastTotal = total; });
        ASSERT_EQ(r.status, SendStatus::Sent) << r.reason.toStdString();
        EXPECT_EQ(lastDone, lastTotal);
        EXPECT_EQ(lastTotal, QFileInfo(row.source).size());
    }

    const Db db(ipod.path());
    ASSERT_NE(db.db, nullptr);
    EXPECT_EQ(itdb_tracks_number(db.db), 2u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        Itdb_Track* track = db.ByTitle(row.title);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->mediatype, guint32(ITDB_MEDIATYPE_MOVIE));
        // The track length must be within 1 ms of the duration read from the MP4, and 2000 ± 150
        // ms for these outputs.
        EXPECT_NEAR(track->tracklen, player::ReadMp4Facts(row.source).durationMs, 1);
        EXPECT_NEAR(track->tracklen, 2000, 150);
        EXPECT_EQ(qint64(track->size), QFileInfo(row.source).size());
        EXPECT_TRUE(itdb_playlist_contains_track(itdb_playlist_mpl(db.db), track));
        EXPECT_TRUE(itdb_track_has_thumbnails(track));
        gchar* onIpod = itdb_filename_on_ipod(track);
        ASSERT_NE(onIpod, nullptr);
        EXPECT_EQ(FileBytes(QString::fromUtf8(onIpod)), FileBytes(row.source));
        g_free(onIpod);
    }
    // The database as it was before the first write is kept, and the second
    // write (Tevarro's own database) does not replace that copy.
    EXPECT_EQ(FileBytes(QDir(ipod.path()).filePath(QString("iPod_Control/iTunes/") + player::kIpodBackupName)),
              blankDb);
    EXPECT_TRUE(WorkFiles(ipod.path()).isEmpty());
    // The Classic's hash (mhbd, 20 bytes at 0x58) is there only when needed.
    const QByteArray written = FileBytes(DbPath(ipod.path()));
    // The hash field ends at 0x58 + 20 = 0x6c, so a shorter file would make mid() return too few
    // bytes.
    ASSERT_GT(written.size(), 0x6c);
    EXPECT_EQ(written.mid(0x58, 20) != QByteArray(20, '\0'), c.signedDb);
}

// Only models expected to accept videos are listed here; the parameter name becomes the test name.
INSTANTIATE_TEST_SUITE_P(Models, IpodSend,
                         ::testing::Values(ModelCase{"Video5G", Model::Video5G, false},
                                           ModelCase{"Video55G", Model::Video55G, false},
                                           ModelCase{"ClassicWithGuid", Model::ClassicWithGuid, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    Model model;
    const char* reason;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class IpodRefused : public ::testing::TestWithParam<RefusalCase> {};

// The refusal must appear both in the player's own reason and in a send attempt. The send must
// leave the iPod tree unchanged.
TEST_P(IpodRefused, IsListedWithAReasonAndLeftUntouched)
{
    const RefusalCase& c = GetParam();
    QTemporaryDir ipod;
    MakeIpod(ipod.path(), c.model);
    const auto before = Snapshot(ipod.path());

    const Player player = IpodAt(ipod.path());
    EXPECT_FALSE(player.CanReceive());
    EXPECT_TRUE(player.refusal.contains(c.reason)) << player.refusal.toStdString();
    const SendResult r = player::SendToPlayer(player, Mpeg4Output(), Thumbnail(), "Title");
    EXPECT_EQ(r.status, SendStatus::Failed);
    EXPECT_TRUE(r.reason.contains(c.reason)) << r.reason.toStdString();
    EXPECT_EQ(Snapshot(ipod.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Models, IpodRefused,
                         ::testing::Values(RefusalCase{"ClassicWithoutGuid", Model::ClassicWithoutGuid, "FirewireGuid"},
                                           RefusalCase{"UnknownModel", Model::NoModel, "cannot tell which iPod"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A send that does not finish leaves the iPod's videos and database as they
// were, and nothing half-copied under a real name.
enum class Fault { NoRoomReported, StopMidCopy, StickFillsUp, DatabaseWriteFails };

struct FaultCase {
    const char* name;
    Fault fault;
    SendStatus status;
    const char* reason;
    // Set for the faults that need a small mounted volume when the test runs as root.
    bool needsTmpfs;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class IpodFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(IpodFault, KeepsEarlierVideosAndDatabase)
{
    const FaultCase& c = GetParam();
    // StickFillsUp gets a 6 MiB volume to run out of, while the other faults get 32 MiB.
    TmpfsMount volume(c.fault == Fault::StickFillsUp ? 6 * 1024 * 1024 : 32 * 1024 * 1024);
    QTemporaryDir folder;
    // chmod cannot block root, so DatabaseWriteFails as root needs the tmpfs. StickFillsUp needs
    // it for anyone, because a plain folder does not fill up.
    if (c.needsTmpfs && !volume.ok() && geteuid() == 0)
        GTEST_SKIP() << "needs a small tmpfs (root, mounts allowed)";
    if (c.fault == Fault::StickFillsUp && !volume.ok())
        GTEST_SKIP() << "needs a small tmpfs (root, mounts allowed)";
    const QString root = volume.ok() ? volume.path() : folder.path();
    MakeIpod(root, Model::Video5G);
    const Player player = IpodAt(root);
    // An earlier video is sent first, so the fault must preserve a non-blank database and Music
    // folder.
    const SendResult earlier = player::SendToPlayer(player, Mpeg4Output(), Thumbnail(), "Earlier");
    ASSERT_EQ(earlier.status, SendStatus::Sent) << earlier.reason.toStdString();
    const QByteArray dbBefore = FileBytes(DbPath(root));
    const QString music = QDir(root).filePath("iPod_Control/Music");
    const auto musicBefore = Snapshot(music);

    player::SendSeams seams;
    std::atomic<bool> stop{false};
    QString filler;
    const QString itunes = QDir(root).filePath("iPod_Control/iTunes");
    switch (c.fault) {
    case Fault::NoRoomReported:
        // Reports 1 MiB free, and the send is expected to fail with "not enough room".
        seams.freeBytes = [](const QString&) { return qint64(1024 * 1024); };
        break;
    case Fault::StickFillsUp:
        // Reports 2^40 bytes free, so the up-front room check passes and the real 6 MiB volume
        // runs out during the copy.
        seams.freeBytes = [](const QString&) { return qint64(1) << 40; };
        break;
    case Fault::DatabaseWriteFails:
        // Just before the database write, the hook either fills the mounted volume or makes
        // iPod_Control/iTunes read-only in a plain folder.
        seams.beforeDatabaseWrite = [&] {
            if (volume.ok())
                filler = FillUp(root, "filler");
            else
                chmod(QFile::encodeName(itunes).constData(), 0555);
        };
        break;
    case Fault::StopMidCopy:
        break;
    }
    bool stoppedWithin = false;
    auto progress = [&](qint64 done, qint64 total) {
        // Raises the stop flag on the first report with done below total, that is while the copy
        // is still under way.
        if (c.fault == Fault::StopMidCopy && done < total) {
            stop = true;
            stoppedWithin = true;
        }
    };
    const SendResult r = player::SendToPlayer(player, BigOutput(), Thumbnail(), "Noise", progress, &stop, seams);
    // Cleanup runs before the checks, and iTunes is made writable again in every case, so the
    // second send below can write there.
    if (!filler.isEmpty())
        QFile::remove(filler);
    chmod(QFile::encodeName(itunes).constData(), 0755);

    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.reason.contains(c.reason)) << r.reason.toStdString();
    // After any fault, the database and Music tree must match their state after the earlier send,
    // with no work files left. Parsing must show only "Earlier".
    EXPECT_EQ(FileBytes(DbPath(root)), dbBefore);
    EXPECT_EQ(Snapshot(music), musicBefore);
    EXPECT_TRUE(WorkFiles(root).isEmpty());
    if (c.fault == Fault::StopMidCopy) {
        EXPECT_TRUE(stoppedWithin);
    }
    const Db db(root);
    ASSERT_NE(db.db, nullptr);
    EXPECT_EQ(itdb_tracks_number(db.db), 1u);
    EXPECT_NE(db.ByTitle("Earlier"), nullptr);

    // And the next send works.
    const SendResult again = player::SendToPlayer(player, H264Output(), Thumbnail(), "Later");
    EXPECT_EQ(again.status, SendStatus::Sent) << again.reason.toStdString();
}

// Each fault names its expected status and a phrase the reason must contain.
INSTANTIATE_TEST_SUITE_P(
    Faults, IpodFault,
    ::testing::Values(
        FaultCase{"NoRoomReported", Fault::NoRoomReported, SendStatus::Failed, "not enough room", false},
        FaultCase{"StopMidCopy", Fault::StopMidCopy, SendStatus::Stopped, "stopped", false},
        FaultCase{"StickFillsUp", Fault::StickFillsUp, SendStatus::Failed, "full", true},
        FaultCase{"DatabaseWriteFails", Fault::DatabaseWriteFails, SendStatus::Failed,
                  "cannot write the iPod's database", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tevarro::test

#endif
