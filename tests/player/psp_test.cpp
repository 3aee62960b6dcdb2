// PSP sticks as folders: the right folder and the next free name whatever
// the case of what is there, the thumbnail beside, the title the PSP lists,
// and a stick left as it was when a send does not finish.
#include "player_fixture.h"

#include "player/mp4_boxes.h"
#include "player/player.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace tevarro::test {
namespace {

using player::Player;
using player::PlayerKind;
using player::SendResult;
using player::SendStatus;

// Entries ending in '/' are folders, the rest small files.
void MakeTree(const QString& root, const QStringList& entries)
{
    // Each entry is relative to root; a file's parent folders are made first, and each file's
    // content is "earlier " plus its own entry, so no two files hash alike.
    for (const QString& entry : entries) {
        const QString path = QDir(root).filePath(entry);
        if (entry.endsWith('/')) {
            QDir().mkpath(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // ASSERT_TRUE in a void helper leaves MakeTree only, not the calling test, which goes on
        // with a partial tree.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier " + entry.toUtf8());
    }
}

Player PspAt(const QString& root)
{
    // When the folder is not recognised as a player, the test records a failure but goes on with a
    // default-constructed Player, so later checks fail in turn.
    const std::optional<Player> found = player::PlayerAt(root);
    EXPECT_TRUE(found.has_value()) << root.toStdString();
    return found.value_or(Player{});
}

// The copy plays: ffmpeg decodes all of it without a complaint.
void ExpectDecodes(const QString& path)
{
    QProcess ffmpeg;
    // -f null - decodes every stream and throws the frames away; with -v error, any decoding
    // complaint is the only thing written to stderr.
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0);
    EXPECT_EQ(ffmpeg.readAllStandardError(), QByteArray()) << path.toStdString();
}

// One stick layout: the entries MakeTree creates, which encoder the source uses, and where the
// copy must land.
struct PlacementCase {
    const char* name;
    QStringList existing;
    bool h264;
    const char* expected;  // relative to the stick's root
};
// Lets gtest print the case's name in messages in place of a byte dump of the struct.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class PspPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PspPlacement, LandsInTheRightFolderUnderTheNextNumberWithItsThumbnailAndTitle)
{
    const PlacementCase& c = GetParam();
    QTemporaryDir stick;
    MakeTree(stick.path(), c.existing);
    const auto before = Snapshot(stick.path());
    const QString source = c.h264 ? H264Output() : Mpeg4Output();
    const QString thumb = Thumbnail();
    const QString title = QStringLiteral("Row caption – Ärger im Hafen");

    const SendResult r = player::SendToPlayer(PspAt(stick.path()), source, thumb, title);
    ASSERT_EQ(r.status, SendStatus::Sent) << r.reason.toStdString();
    const QString expected = QDir(stick.path()).filePath(c.expected);
    EXPECT_EQ(r.placedAt, expected);
    // chopped(4) drops ".MP4", so the thumbnail must sit beside the video under the same stem,
    // e.g. .../M4V10001.MP4 gives .../M4V10001.THM, with bytes equal to the source thumbnail.
    const QString thm = expected.chopped(4) + ".THM";
    EXPECT_EQ(FileBytes(thm), FileBytes(thumb));

    // What was there is untouched; only the video, its thumbnail and the
    // folders they need are new.
    const auto after = Snapshot(stick.path());
    // at() throws for a path that was there before and is gone now, so a deleted entry fails the
    // test as well as a changed hash.
    for (const auto& [path, hash] : before)
        EXPECT_EQ(after.at(path), hash) << path.toStdString();
    // A finished send may leave no .part work file anywhere on the stick.
    EXPECT_TRUE(WorkFiles(stick.path()).isEmpty());

    // The copy must carry the new caption as its PSP title and keep the source's own title and
    // duration unchanged.
    const player::Mp4Facts copy = player::ReadMp4Facts(expected);
    EXPECT_EQ(copy.pspTitle, title);
    EXPECT_EQ(copy.title, player::ReadMp4Facts(source).title);  // ©nam kept
    EXPECT_EQ(copy.durationMs, player::ReadMp4Facts(source).durationMs);
    ExpectDecodes(expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sticks, PspPlacement,
    ::testing::Values(
        PlacementCase{"EmptyStick", {"PSP/GAME/"}, false, "MP_ROOT/100MNV01/M4V10001.MP4"},
        PlacementCase{"H264GoesToItsOwnFolder", {"PSP/"}, true, "MP_ROOT/100ANV01/MAQ10001.MP4"},
        PlacementCase{"LowerCaseTreeIsUsedAsItIs",
                      {"psp/", "mp_root/100mnv01/m4v10007.mp4", "mp_root/100mnv01/M4V10003.THM"},
                      false, "mp_root/100mnv01/M4V10008.MP4"},
        PlacementCase{"MixedCaseFolders", {"Psp/", "Mp_Root/100Anv01/maq10041.mp4"}, true,
                      "Mp_Root/100Anv01/MAQ10042.MP4"},
        PlacementCase{"OtherPrefixDoesNotCount",
                      {"PSP/", "MP_ROOT/100ANV01/MAQ10001.MP4", "MP_ROOT/100ANV01/MAQ10001.THM",
                       "MP_ROOT/100ANV01/M4V10020.MP4"},
                      true, "MP_ROOT/100ANV01/MAQ10002.MP4"},
        PlacementCase{"GapBelowIsNotReused", {"PSP/", "MP_ROOT/100MNV01/M4V10002.MP4"}, false,
                      "MP_ROOT/100MNV01/M4V10003.MP4"},
        PlacementCase{"LoneThumbnailHoldsItsNumber", {"PSP/", "MP_ROOT/100MNV01/M4V10005.THM"}, false,
                      "MP_ROOT/100MNV01/M4V10006.MP4"},
        PlacementCase{"OldFirmwareNamesBelowOursAreSkipped",
                      {"PSP/", "MP_ROOT/100MNV01/M4V00001.MP4", "MP_ROOT/100MNV01/M4V09999.MP4"}, false,
                      "MP_ROOT/100MNV01/M4V10001.MP4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PspSend, RowsInARowTakeConsecutiveNumbers)
{
    QTemporaryDir stick;
    MakeTree(stick.path(), {"PSP/"});
    const Player psp = PspAt(stick.path());
    const SendResult first = player::SendToPlayer(psp, Mpeg4Output(), Thumbnail(), "One");
    const SendResult second = player::SendToPlayer(psp, Mpeg4Output(), Thumbnail(), "Two");
    ASSERT_EQ(first.status, SendStatus::Sent) << first.reason.toStdString();
    ASSERT_EQ(second.status, SendStatus::Sent) << second.reason.toStdString();
    // The second send must see the first's file on the stick and take M4V10002.
    EXPECT_TRUE(first.placedAt.endsWith("MP_ROOT/100MNV01/M4V10001.MP4"));
    EXPECT_TRUE(second.placedAt.endsWith("MP_ROOT/100MNV01/M4V10002.MP4"));
    EXPECT_EQ(player::ReadMp4Facts(second.placedAt).pspTitle, "Two");
}

TEST(PspSend, ReadOnlyStickIsListedButRefused)
{
    TmpfsMount volume(4 * 1024 * 1024);
    QTemporaryDir folder;
    // The real case is a 4 MiB tmpfs remounted read-only. Without mounts, a folder chmodded to
    // 0555 is used, except under root, where permission bits do not stop writes, so the test
    // skips.
    const QString root = volume.ok() ? volume.path() : folder.path();
    MakeTree(root, {"PSP/", "MP_ROOT/100MNV01/M4V10001.MP4"});
    if (volume.ok()) {
        ASSERT_TRUE(volume.RemountReadOnly());
    } else {
        if (geteuid() == 0)
            GTEST_SKIP() << "root without mounts: no way to make a folder read-only";
        ASSERT_EQ(chmod(QFile::encodeName(root).constData(), 0555), 0);
    }
    const auto before = Snapshot(root);

    const Player psp = PspAt(root);
    EXPECT_EQ(psp.kind, PlayerKind::Psp);
    EXPECT_TRUE(psp.readOnly);
    EXPECT_TRUE(psp.refusal.contains("read-only")) << psp.refusal.toStdString();
    const SendResult r = player::SendToPlayer(psp, Mpeg4Output(), Thumbnail(), "Title");
    EXPECT_EQ(r.status, SendStatus::Failed);
    EXPECT_TRUE(r.reason.contains("read-only")) << r.reason.toStdString();
    EXPECT_EQ(Snapshot(root), before);
    // Gives write permission back so QTemporaryDir can delete the folder; on the read-only tmpfs
    // this call just fails and the unmount cleans up.
    chmod(QFile::encodeName(root).constData(), 0755);
}

TEST(PlayerFinding, FoldersNamedAsRootsAndMountedVolumes)
{
    QTemporaryDir base;
    const QString lowerPsp = base.filePath("stick");
    const QString plain = base.filePath("plain");
    const QString halfIpod = base.filePath("half");
    MakeTree(base.path(), {"stick/psp/", "plain/Videos/", "half/iPod_Control/Music/"});

    // Only what lies here counts: tests running beside this one may have
    // sticks of their own mounted.
    std::vector<Player> found;
    // lowerPsp is named twice, yet exactly one player under base is expected, so a repeated root
    // must not give a second player. The plain Videos folder and the half iPod tree must not
    // count.
    for (const Player& p : player::FindPlayers({lowerPsp, plain, halfIpod, lowerPsp})) {
        if (p.root.startsWith(base.path() + "/"))
            found.push_back(p);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, PlayerKind::Psp);
    EXPECT_EQ(found[0].root, lowerPsp);
    EXPECT_TRUE(found[0].CanReceive()) << found[0].refusal.toStdString();
    EXPECT_FALSE(player::PlayerAt(plain).has_value());
    EXPECT_FALSE(player::PlayerAt(halfIpod).has_value());

    // A stick mounted as a volume of its own is found without being named.
    TmpfsMount volume(1024 * 1024);
    // Without a tmpfs, the mounted-volume half ends here and the test still passes.
    if (!volume.ok())
        return;
    MakeTree(volume.path(), {"PSP/"});
    bool seen = false;
    // No roots are named here, so the tmpfs root has to turn up on its own.
    for (const Player& p : player::FindPlayers())
        seen = seen || (p.root == volume.path() && p.kind == PlayerKind::Psp);
    EXPECT_TRUE(seen);
}

TEST(PlayerFinding, WatcherTellsWhenAPlayerComesAndGoes)
{
    QTemporaryDir base;
    const QString root = base.filePath("stick");
    QDir().mkpath(root);
    // The named roots only: sticks that tests beside this one mount would
    // change the list too.
    auto rootsOnly = [](const QStringList& roots) {
        std::vector<Player> players;
        for (const QString& r : roots) {
            if (std::optional<Player> p = player::PlayerAt(r))
                players.push_back(*p);
        }
        return players;
    };
    // rootsOnly replaces the default look, so only the root named through SetExtraRoots is looked
    // at and sticks mounted by other tests cannot change the count.
    player::PlayerWatcher watcher(nullptr, 2000, rootsOnly);
    watcher.SetExtraRoots({root});
    int changes = 0;
    QObject::connect(&watcher, &player::PlayerWatcher::PlayersChanged, [&] { ++changes; });
    auto named = [&] {
        int n = 0;
        for (const Player& p : watcher.Players())
            n += p.root == root;
        return n;
    };
    // Before a PSP folder exists, waiting must bring no signal and no player at root.
    QTest::qWait(200);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(named(), 0);
    QDir().mkpath(root + "/PSP");
    // The test waits with qWaitFor because the new list may arrive later through the event loop.
    watcher.Refresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes == 1; }));
    EXPECT_EQ(named(), 1);
    watcher.Refresh();  // nothing new: no signal
    QTest::qWait(200);
    EXPECT_EQ(changes, 1);
    // Without its PSP folder the root is a plain folder again; the next look drops it and signals
    // the second change.
    QDir(root + "/PSP").removeRecursively();
    watcher.Refresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes == 2; }));
    EXPECT_EQ(named(), 0);
}

// A volume that stops answering holds the watcher's look, not its caller:
// the window goes on, and the answer comes when the volume does. A watcher
// gone meanwhile is not answered.
TEST(PlayerFinding, AVolumeThatStopsAnsweringNeverHoldsTheWindow)
{
    // State the stalled look blocks on. Held by shared_ptr and captured by value, so a look that
    // returns after its watcher is gone still uses live memory.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        int looks = 0;
    };
    auto gate = std::make_shared<Gate>();
    // Counts each call, then blocks until the gate opens, and returns one fixed player so a
    // finished look shows up as a change.
    auto stalled = [gate](const QStringList&) {
        std::unique_lock lock(gate->mutex);
        ++gate->looks;
        gate->opened.wait(lock, [&] { return gate->open; });
        Player psp;
        psp.kind = PlayerKind::Psp;
        psp.root = QStringLiteral("/media/stick");
        return std::vector<Player>{psp};
    };
    auto release = [gate] {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->opened.notify_all();
    };
    {
        // Refresh and SetExtraRoots both come while the first look is blocked; the elapsed-time
        // check shows neither call waits for it.
        player::PlayerWatcher watcher(nullptr, 50, stalled);
        int changes = 0;
        QObject::connect(&watcher, &player::PlayerWatcher::PlayersChanged, [&] { ++changes; });
        QElapsedTimer clock;
        clock.start();
        watcher.Refresh();
        watcher.SetExtraRoots({QStringLiteral("/media/other")});
        QTest::qWait(300);  // the timer ticks on meanwhile
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(changes, 0);
        {
            std::lock_guard lock(gate->mutex);
            EXPECT_EQ(gate->looks, 1);  // one look at a time
        }
        release();
        // Opening the gate lets the blocked look return; its single player gives exactly one
        // change.
        EXPECT_TRUE(QTest::qWaitFor([&] { return changes == 1; }));
        ASSERT_EQ(watcher.Players().size(), 1u);
        EXPECT_EQ(watcher.Players()[0].root, QStringLiteral("/media/stick"));
    }
    {
        std::lock_guard lock(gate->mutex);
        // Closes the gate again so the next watcher's look blocks as well.
        gate->open = false;
    }
    auto watcher = std::make_unique<player::PlayerWatcher>(nullptr, 60000, stalled);
    QTest::qWait(50);
    // The watcher is destroyed while its look is blocked, and only then is the look released; the
    // wait after that gives the late answer time to arrive with no watcher to take it.
    watcher.reset();  // while its look still waits
    release();
    QTest::qWait(200);  // the look comes back to nobody
}

// A send that does not finish leaves the stick exactly as it was.
enum class Fault { NoRoomReported, StopMidCopy, StickFillsUp };

// A fault, the status the send must end with, and a phrase its reason must contain.
struct FaultCase {
    const char* name;
    Fault fault;
    SendStatus status;
    const char* reason;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class PspFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PspFault, LeavesTheStickAsItWas)
{
    const FaultCase& c = GetParam();
    // 3 MiB is well below the video, which is asserted to be over 8 MiB, so copying onto this
    // tmpfs must run out of space.
    TmpfsMount volume(3 * 1024 * 1024);
    QTemporaryDir folder;
    if (c.fault == Fault::StickFillsUp && !volume.ok())
        GTEST_SKIP() << "needs a small tmpfs (root, mounts allowed)";
    // Only StickFillsUp needs the small volume; the other faults run in a plain temporary folder.
    const QString root = c.fault == Fault::StickFillsUp ? volume.path() : folder.path();
    MakeTree(root, {"PSP/", "MP_ROOT/100MNV01/M4V10001.MP4", "MP_ROOT/100MNV01/M4V10001.THM"});
    const auto before = Snapshot(root);
    const QString big = BigOutput();
    ASSERT_GT(QFileInfo(big).size(), 8 * 1024 * 1024);
    const qint64 thumbSize = QFileInfo(Thumbnail()).size();

    player::SendSeams seams;
    std::atomic<bool> stop{false};
    // The free-space seam reports 1 MiB, less than the video, so the send must fail with "not
    // enough room".
    if (c.fault == Fault::NoRoomReported)
        seams.freeBytes = [](const QString&) { return qint64(1024 * 1024); };
    // The seam reports 1 TiB free (1 << 40 bytes), so the free-space check passes and the failure
    // has to come from real writes on the 3 MiB tmpfs.
    if (c.fault == Fault::StickFillsUp)
        seams.freeBytes = [](const QString&) { return qint64(1) << 40; };
    bool stoppedWithinVideo = false;
    auto progress = [&](qint64 done, qint64 total) {
        // Once part of the video is on the stick.
        if (c.fault == Fault::StopMidCopy && done > thumbSize && done < total) {
            // Both bounds matter: at or below thumbSize the stop could come before any video byte,
            // and at total the copy would already be done. stop reaches the send as &stop.
            stop = true;
            stoppedWithinVideo = true;
        }
    };
    const SendResult r = player::SendToPlayer(PspAt(root), big, Thumbnail(), "Noise", progress, &stop, seams);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.reason.contains(c.reason)) << r.reason.toStdString();
    // Whatever the fault, the tree must hash exactly as before: no partial video, thumbnail or new
    // folder left.
    EXPECT_EQ(Snapshot(root), before);
    if (c.fault == Fault::StopMidCopy) {
        // Makes sure the stop came inside the video copy and not at some point that never reached
        // the callback's condition.
        EXPECT_TRUE(stoppedWithinVideo);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PspFault,
    ::testing::Values(FaultCase{"NoRoomReported", Fault::NoRoomReported, SendStatus::Failed, "not enough room"},
                      FaultCase{"StopMidCopy", Fault::StopMidCopy, SendStatus::Stopped, "stopped"},
                      FaultCase{"StickFillsUp", Fault::StickFillsUp, SendStatus::Failed, "full"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PspTitleBox, ReadsBackAsTheMuxerWritesIt)
{
    // libavformat's own psp muxer writes the box this library reads.
    const QString psp = MakeMedia("psp_muxer.mp4",
                                  {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001", "-f", "lavfi",
                                   "-i", "sine", "-t", "1", "-c:v", "mpeg4", "-c:a", "aac", "-metadata",
                                   "title=From the muxer", "-f", "psp"});
    // The psp muxer's file must give its title through pspTitle, while the Mpeg4Output file gives
    // its ordinary title.
    EXPECT_EQ(player::ReadMp4Facts(psp).pspTitle, "From the muxer");
    EXPECT_EQ(player::ReadMp4Facts(Mpeg4Output()).title, "Harbour at dusk");
}

}  // namespace
}  // namespace tevarro::test
