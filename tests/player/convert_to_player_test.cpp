// tevarro-convert with a player as the destination: --to-player onto fake
// PSP sticks and a fake iPod, players it refuses, and --list-players.
#include "player_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifdef TEVARRO_WITH_GPOD
extern "C" {
#include <gpod/itdb.h>
}
#endif

namespace tevarro::test {
namespace {

// exitCode stays at -1 when the converter does not finish within the wait. A hung run therefore
// fails every exit-code check instead of looking like a success.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the converter binary at the build-configured path and waits up to 180 s. It then decodes
// stdout and stderr as UTF-8. On a timeout or failed start it returns the default run with empty
// output.
CliRun Convert(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(TEVARRO_CONVERT_PATH), args);
    CliRun run;
    if (!process.waitForFinished(180000))
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A source as a user would bring one: longer than the shortest Tevarro takes.
QString Source()
{
    // The source is 2.5 s of a 320x240, 25 fps test pattern with a 440 Hz tone, encoded as H.264
    // with AAC.
    return MakeMedia(QStringLiteral("cli_source.mp4"),
                     {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=44100", "-t", "2.5", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                      "-preset", "ultrafast", "-c:a", "aac"});
}

// Entries ending in '/' are folders, the rest small files.
void MakeTree(const QString& root, const QStringList& entries)
{
    // Each entry is resolved under root. For a folder entry the folder itself is made; for a file
    // entry only its parent is made. For example, "MP_ROOT/100ANV01/MAQ10004.MP4" makes
    // MP_ROOT/100ANV01 and then a seven-byte file holding "earlier".
    for (const QString& entry : entries) {
        const QString path = QDir(root).filePath(entry);
        QDir().mkpath(entry.endsWith('/') ? path : QFileInfo(path).absolutePath());
        if (entry.endsWith('/'))
            continue;
        QFile f(path);
        // A failed ASSERT here only returns from this helper, not from the calling test.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier");
    }
}

// Asks ffprobe for just the container's title tag, printed as a bare value, and trims the trailing
// newline. If ffprobe fails or times out the result is empty, so the title comparison fails.
QString Title(const QString& file)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags=title", "-of",
                                              "default=noprint_wrappers=1:nokey=1", file});
    ffprobe.waitForFinished(60000);
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

TEST(ConvertToPlayer, PspSticksGetTheVideoUnderTheNextNumberWithItsThumbnail)
{
    const QString source = Source();
    ASSERT_FALSE(source.isEmpty());
    struct Case {
        const char* what;
        QStringList existing;
        int preset;
        QString placed;  // the video on the stick, relative to its root
    };
    // Preset 4 goes to 100MNV01 as M4V…, preset 9 to 100ANV01 as MAQ…. An empty stick starts at
    // 10001, and otherwise the number is one past the highest found: MAQ10004 gives MAQ10005. In
    // the lower-case tree the existing folders are reused as they are, but the new name is upper
    // case: m4v10010 gives M4V10011.
    const Case cases[] = {
        {"MPEG-4 onto an empty stick", {"PSP/"}, 4, "MP_ROOT/100MNV01/M4V10001.MP4"},
        {"H.264 beside earlier videos", {"PSP/", "MP_ROOT/100ANV01/MAQ10004.MP4"}, 9,
         "MP_ROOT/100ANV01/MAQ10005.MP4"},
        {"a lower-case tree", {"psp/", "mp_root/100mnv01/m4v10010.mp4"}, 4, "mp_root/100mnv01/M4V10011.MP4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir out;
        QTemporaryDir stick;
        MakeTree(stick.path(), c.existing);
        // A caption beyond ASCII, as the PSP and ffprobe must read it back.
        const QString named = QDir(out.path()).filePath(QStringLiteral("Grüße aus Köln.mp4"));
        ASSERT_TRUE(QFile::copy(source, named));
        const QString folder = out.filePath(QStringLiteral("made"));
        // The video is converted into folder first and then placed on the stick. stdout reports
        // only the local result, while the placement is reported on stderr.
        const CliRun run = Convert({"--preset", QString::number(c.preset), "-o", folder, "--to-player", stick.path(), named});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        const QString local = QDir(folder).filePath(QStringLiteral("Grüße aus Köln.mp4"));
        // stdout must be exactly one line, "OK " followed by the local output path.
        EXPECT_EQ(run.out, QStringLiteral("OK %1\n").arg(local));
        const QString placed = QDir(stick.path()).filePath(c.placed);
        EXPECT_TRUE(run.err.contains(QStringLiteral("on the player as %1").arg(placed))) << run.err.toStdString();
        ASSERT_TRUE(QFileInfo::exists(placed));
        // The thumbnail shares the placed video's stem with a .THM extension, so M4V10001.MP4
        // pairs with M4V10001.THM. It must match the thumbnail left beside the local output byte
        // for byte.
        const QString thumb = placed.left(placed.size() - 4) + QStringLiteral(".THM");
        EXPECT_EQ(FileBytes(thumb), FileBytes(QDir(folder).filePath(QStringLiteral("Grüße aus Köln.THM"))));
        EXPECT_EQ(Title(local), QStringLiteral("Grüße aus Köln"));
        EXPECT_EQ(Title(placed), QStringLiteral("Grüße aus Köln"));
        // After a successful placement, no work files may be left anywhere on the stick.
        EXPECT_TRUE(WorkFiles(stick.path()).isEmpty());
    }
}

#ifdef TEVARRO_WITH_GPOD
// The iPod is laid out by libgpod as model MA002, and its database is parsed back after the run.
// The track title is the source's file name without its extension.
TEST(ConvertToPlayer, AVideoIpodListsTheVideoAsAMovieUnderItsTitle)
{
    const QString source = Source();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir ipod;
    GError* error = nullptr;
    ASSERT_TRUE(itdb_init_ipod(QFile::encodeName(ipod.path()).constData(), "MA002", "Tevarro test", &error))
        << (error ? error->message : "");
    QTemporaryDir out;
    const CliRun run = Convert({"-o", out.path(), "--to-player", ipod.path(), source});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QString local = QDir(out.path()).filePath(QStringLiteral("cli_source.mp4"));

    Itdb_iTunesDB* db = itdb_parse(QFile::encodeName(ipod.path()).constData(), &error);
    ASSERT_NE(db, nullptr) << (error ? error->message : "");
    ASSERT_EQ(itdb_tracks_number(db), 1u);
    // Exactly one track was asserted above, so the head of the track list is that track.
    auto* track = static_cast<Itdb_Track*>(db->tracks->data);
    EXPECT_EQ(QString::fromUtf8(track->title), QStringLiteral("cli_source"));
    EXPECT_EQ(track->mediatype, guint32(ITDB_MEDIATYPE_MOVIE));
    EXPECT_TRUE(itdb_playlist_contains_track(itdb_playlist_mpl(db), track));
    EXPECT_TRUE(itdb_track_has_thumbnails(track));
    // libgpod returns a newly allocated full path that must be released with g_free. The file
    // there must be byte-identical to the local output.
    gchar* onIpod = itdb_filename_on_ipod(track);
    ASSERT_NE(onIpod, nullptr);
    EXPECT_EQ(FileBytes(QString::fromUtf8(onIpod)), FileBytes(local));
    g_free(onIpod);
    itdb_free(db);
}

// libgpod creates the iPod first, then SysInfo is overwritten with only a Classic model number.
// The converter must refuse before converting anything: exit 1, a FAILED line naming FirewireGuid,
// an unchanged iPod tree and an empty output folder.
TEST(ConvertToPlayer, AClassicWithoutItsGuidIsRefusedBeforeAnythingIsConverted)
{
    QTemporaryDir ipod;
    GError* error = nullptr;
    ASSERT_TRUE(itdb_init_ipod(QFile::encodeName(ipod.path()).constData(), "MA002", "Tevarro test", &error));
    {
        // A Classic whose SysInfo lacks the FirewireGuid its database needs.
        QFile sysInfo(QDir(ipod.path()).filePath("iPod_Control/Device/SysInfo"));
        ASSERT_TRUE(sysInfo.open(QIODevice::WriteOnly | QIODevice::Truncate));
        sysInfo.write("ModelNumStr: MB029\n");
    }
    // The snapshot is taken before the run, so any file the converter creates or changes on the
    // iPod shows up as a difference.
    const auto before = Snapshot(ipod.path());
    QTemporaryDir out;
    const QString source = Source();
    const CliRun run = Convert({"-o", out.path(), "--to-player", ipod.path(), source});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("FAILED %1: cannot put videos on the player: ").arg(source)))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("FirewireGuid"))) << run.out.toStdString();
    EXPECT_EQ(Snapshot(ipod.path()), before);
    EXPECT_TRUE(QDir(out.path()).isEmpty());
}
#endif

// An empty folder has neither iPod_Control/iTunes nor PSP, so the whole refusal line is checked
// exactly. The output folder must stay empty.
TEST(ConvertToPlayer, AFolderThatHoldsNoPlayerIsRefused)
{
    QTemporaryDir notAPlayer;
    QTemporaryDir out;
    const QString source = Source();
    const CliRun run = Convert({"-o", out.path(), "--to-player", notAPlayer.path(), source});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, QStringLiteral("FAILED %1: cannot put videos on the player: %2 holds no iPod "
                                      "(iPod_Control/iTunes) nor PSP folder\n")
                           .arg(source, notAPlayer.path()));
    EXPECT_TRUE(QDir(out.path()).isEmpty());
}

// Each line holds five tab-separated fields: kind, path, a third field, free space ending in " MB
// free", and state. Only lines whose path is one of the two given folders are kept. The plain
// folder must yield no line, and the PSP folder exactly "PSP <path> ready".
TEST(ConvertToPlayer, ListPlayersPrintsOneLineAPlayerWithItsState)
{
    QTemporaryDir psp;
    QTemporaryDir plain;
    MakeTree(psp.path(), {"PSP/"});
    const CliRun run = Convert({"--list-players", psp.path(), plain.path()});
    EXPECT_EQ(run.exitCode, 0);
    // Players on this machine's own volumes may come first.
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QStringList ours;
    for (const QString& line : lines) {
        const QStringList fields = line.split('\t');
        ASSERT_EQ(fields.size(), 5) << line.toStdString();
        EXPECT_TRUE(fields[3].endsWith(QStringLiteral(" MB free"))) << line.toStdString();
        if (fields[1] == psp.path() || fields[1] == plain.path())
            ours << fields[0] + ' ' + fields[1] + ' ' + fields[4];
    }
    EXPECT_EQ(ours, QStringList(QStringLiteral("PSP %1 ready").arg(psp.path())));
}

}  // namespace
}  // namespace tevarro::test
