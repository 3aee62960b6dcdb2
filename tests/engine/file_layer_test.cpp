// How finished files take their names on every kind of folder, what happens
// when other programs meddle with the work files or the folder, claims left
// by runs that are gone, names near the length limit, a file-size limit, and
// sources that stop answering.
#include "convert/output_name.h"
#include "engines/local_path.h"
#include "engines/video/ffmpeg_video_engine.h"
#include "engines/video/file_io.h"
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tevarro::test {
namespace {

using media::CurrentFileCalls;
using media::FileCalls;
using media::SystemFileCalls;
using media::WorkFile;

// Path of the converter executable, fixed at build time by a macro; the ConvertCommand and
// ExfatFolder tests run it as a child process.
const QString kConvert = QStringLiteral(TEVARRO_CONVERT_PATH);

// Yields "<missing>" when the file cannot be opened, so a comparison against expected contents
// fails visibly instead of matching an empty file.
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// NewOnly makes the open fail if the name already exists, so this helper never overwrites a file;
// a failed ASSERT here ends only this helper, not the calling test.
void Write(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) << path.toStdString();
    file.write(data);
}

// One write call must take every byte; a short write fails the assertion rather than being
// retried.
void WriteFd(int fd, const QByteArray& data)
{
    ASSERT_EQ(write(fd, data.constData(), static_cast<size_t>(data.size())), data.size());
}

// The file layer's calls for one test, put back afterwards.
struct CallsOverride {
    // Copies the whole current call table, so anything a test swaps in is undone when this object
    // leaves scope, including between loop iterations.
    CallsOverride() : saved(CurrentFileCalls()) {}
    ~CallsOverride() { CurrentFileCalls() = saved; }
    FileCalls saved;
};

// Which ways of putting a file in place the folder offers.
struct Ways {
    // Shown in SCOPED_TRACE so a failure names the way under test.
    const char* label;
    // Whether renameNoReplace works; when false, Offer makes it fail with EINVAL.
    bool renameFlags;
    // Whether link works; when false, Offer makes it fail with EPERM.
    bool hardLinks;
};
// From the most capable folder down to one that offers neither rename flags nor hard links; the
// finishing tests loop over all three.
const Ways kWays[] = {
    {"rename without replacing", true, true},
    {"hard link (no rename flags)", false, true},
    {"exclusive claim (no rename flags, no hard links)", false, false},
};

// Reset by Offer and counted by its wrappers, so a test can check which calls publishing made. For
// example, a free name costs one rename and no link with rename flags, but one failed rename and
// then one link without them.
std::atomic<int> renameCalls{0};
std::atomic<int> linkCalls{0};

// Only renameNoReplace and link are replaced, and only in the current table; callers hold a
// CallsOverride first. The unary plus turns each captureless lambda into a plain function pointer,
// so both arms of each conditional have the same type.
void Offer(const Ways& ways)
{
    renameCalls = 0;
    linkCalls = 0;
    FileCalls& calls = CurrentFileCalls();
    // As exfat-fuse answers.
    calls.renameNoReplace = ways.renameFlags ? +[](int dir, const char* from, const char* to) {
        ++renameCalls;
        return SystemFileCalls().renameNoReplace(dir, from, to);
    }
                                             : +[](int, const char*, const char*) {
                                                   ++renameCalls;
                                                   errno = EINVAL;
                                                   return -1;
                                               };
    calls.link = ways.hardLinks ? +[](int dir, const char* from, const char* to) {
        ++linkCalls;
        return SystemFileCalls().link(dir, from, to);
    }
                                : +[](int, const char*, const char*) {
                                      ++linkCalls;
                                      errno = EPERM;
                                      return -1;
                                  };
}

// Records a failure with the creation error and returns null when WorkFile::Create fails, so
// callers ASSERT on the result; otherwise the data goes straight through the work file's own
// descriptor.
std::shared_ptr<WorkFile> MakeWork(const QString& finalPath, const QByteArray& data)
{
    std::string error;
    std::shared_ptr<WorkFile> work = WorkFile::Create(LocalBytes(finalPath).toStdString(), &error);
    EXPECT_TRUE(work) << error;
    if (work)
        WriteFd(work->Fd(), data);
    return work;
}

// Only the last component of the work file's path, decoded back from local bytes, so a test can
// reach the same file through the folder path it knows.
QString WorkName(const WorkFile& work) { return QFileInfo(FromLocalBytes(QByteArray::fromStdString(work.Path()))).fileName(); }

TEST(FinishingWays, EachWayPutsTheFileInPlaceAndNeverOverAnything)
{
    const QString source = Clip16x9(2.0);
    ASSERT_FALSE(source.isEmpty());
    for (const Ways& ways : kWays) {
        SCOPED_TRACE(ways.label);
        // Declared inside the loop so each way starts from the real calls and ends with them
        // restored.
        CallsOverride restore;
        Offer(ways);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());

        // A free name: the file is there under it, and nothing else.
        std::shared_ptr<WorkFile> work = MakeWork(dir.filePath("free.mp4"), "ours");
        ASSERT_TRUE(work);
        std::string reason;
        EXPECT_TRUE(work->Publish(&reason)) << reason;
        EXPECT_EQ(Entries(dir.path()), QStringList{"free.mp4"});
        EXPECT_EQ(Read(dir.filePath("free.mp4")), "ours");
        // One rename in every way: either it succeeds, or its failure is what sends publishing on
        // to the next way.
        EXPECT_EQ(renameCalls, 1);
        // Without rename flags one link is attempted, and it still counts when hard links are
        // refused too.
        EXPECT_EQ(linkCalls, ways.renameFlags ? 0 : 1);

        // A name another program took meanwhile: both files stay as they are.
        work = MakeWork(dir.filePath("taken.mp4"), "ours");
        ASSERT_TRUE(work);
        // Created after the work file exists, as another program would; NewOnly in Write
        // guarantees the name was free until now.
        Write(dir.filePath("taken.mp4"), "theirs");
        EXPECT_FALSE(work->Publish(&reason));
        EXPECT_NE(reason.find("appeared during the encode"), std::string::npos) << reason;
        EXPECT_EQ(Read(dir.filePath("taken.mp4")), "theirs");
        // The refused work file keeps its bytes under its own name until Discard.
        EXPECT_EQ(Read(dir.filePath(WorkName(*work))), "ours");
        // An empty note means the work file was removed without trouble.
        EXPECT_EQ(work->Discard(), "");
        // Only the two final names remain: the discarded work file is gone and the stranger's file
        // is untouched.
        EXPECT_EQ(Entries(dir.path()), (QStringList{"free.mp4", "taken.mp4"}));

        // Through the engine: video and thumbnail, nothing else.
        FfmpegVideoEngine engine;
        QTemporaryDir out;
        SetUpRow(engine, 4, source, 0.0, 2.0);
        engine.SaveFrameImage(source, 0.0, out.filePath("clip.THM"), 160, 120, 1);
        const EncodeResult result = RunEncode(engine, out.filePath("clip.mp4")).result;
        EXPECT_EQ(result.kind, EncodeResult::Kind::Succeeded) << result.message.toStdString();
        // No work or thumbnail leftovers remain beside the finished pair after a successful
        // encode.
        EXPECT_EQ(Entries(out.path()), (QStringList{"clip.THM", "clip.mp4"}));
    }
}

TEST(FinishingWays, AWorkFileSwappedOrAFolderRenamedIsNeverPutInPlace)
{
    struct Meddling {
        const char* label;
        // Runs after both work files exist and before publishing.
        std::function<void(const QString& dir, const WorkFile& video, const WorkFile& thumbnail)> act;
        // Text that the failure reason must contain.
        const char* reason;
        QStringList left;  // in the folder afterwards, the stranger's files
    };
    // Here no claim placeholder exists, so each work file is named after its final name plus
    // ".part", which is why the swapped file is listed as clip.mp4.part or clip.THM.part.
    const std::vector<Meddling> cases = {
        {"the video's work file replaced",
         [](const QString& dir, const WorkFile& video, const WorkFile&) {
             // Unlinking first and then creating a file under the same name gives a different file
             // at the old path, not a rewrite of the original.
             ASSERT_EQ(unlink(video.Path().c_str()), 0);
             Write(dir + "/" + WorkName(video), "stranger");
         },
         "was removed or replaced by another program", {"clip.mp4.part"}},
        {"the thumbnail's work file replaced",
         [](const QString& dir, const WorkFile&, const WorkFile& thumbnail) {
             ASSERT_EQ(unlink(thumbnail.Path().c_str()), 0);
             Write(dir + "/" + WorkName(thumbnail), "stranger");
         },
         "was removed or replaced by another program", {"clip.THM.part"}},
        {"the folder renamed",
         [](const QString& dir, const WorkFile&, const WorkFile&) {
             // Renamed within the same parent, so the run's descriptors stay valid while the path
             // it knew no longer exists.
             ASSERT_EQ(rename(QFile::encodeName(dir).constData(), QFile::encodeName(dir + "-moved").constData()), 0);
         },
         "was moved or renamed during the encode", {}},
    };
    for (const Ways& ways : kWays) {
        for (const Meddling& c : cases) {
            SCOPED_TRACE(std::string(ways.label) + ": " + c.label);
            CallsOverride restore;
            Offer(ways);
            QTemporaryDir parent;
            ASSERT_TRUE(parent.isValid());
            const QString dir = parent.filePath("out");
            ASSERT_TRUE(QDir().mkdir(dir));
            std::shared_ptr<WorkFile> video = MakeWork(dir + "/clip.mp4", "video");
            std::shared_ptr<WorkFile> thumbnail = MakeWork(dir + "/clip.THM", "thumbnail");
            ASSERT_TRUE(video && thumbnail);
            c.act(dir, *video, *thumbnail);
            // Only the rename case moves the folder, so whichever of the two names exists is where
            // the files now are.
            const QString now = QFileInfo::exists(dir) ? dir : dir + "-moved";

            std::string reason;
            // Publishing must fail in every case and in every way, even when only the thumbnail
            // was touched.
            EXPECT_FALSE(media::PublishWorkFiles(*video, thumbnail.get(), &reason));
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            // Clean-up takes this run's files and nothing else, wherever the
            // folder went.
            EXPECT_EQ(video->Discard(), "");
            EXPECT_EQ(thumbnail->Discard(), "");
            // The folder ends with only the stranger's file, or empty after a rename, so Discard
            // removed the run's files even though their path had changed.
            EXPECT_EQ(Entries(now), c.left);
            for (const QString& name : c.left)
                EXPECT_EQ(Read(now + "/" + name), "stranger");
        }
    }
}

TEST(FinishingWays, AWorkNameThatCannotBeRemovedIsEmptiedAndSaysSo)
{
    CallsOverride restore;
    // Every unlink fails as on a read-only file system, so Discard cannot take the name away.
    CurrentFileCalls().unlink = [](int, const char*) {
        errno = EROFS;
        return -1;
    };
    QTemporaryDir dir;
    // 100000 bytes, so a size of 0 afterwards can only come from Discard emptying the file.
    std::shared_ptr<WorkFile> work = MakeWork(dir.filePath("clip.mp4"), QByteArray(100000, 'x'));
    ASSERT_TRUE(work);
    const std::string note = work->Discard();
    EXPECT_NE(note.find("could not be removed (Read-only file system); it was emptied"), std::string::npos) << note;
    EXPECT_EQ(QFileInfo(dir.filePath(WorkName(*work))).size(), 0);
}

// --- tevarro-convert while other programs act on its folder ------------------

// Waits until the encode of `name` has written real data to its work file.
bool WaitForWorkData(const QString& folder, const QString& name)
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        // The converter's work file for this output carries ".1.part". More than 100000 bytes
        // means the encode is well under way. Polling is every 10 ms for up to 60 s, and qWait
        // keeps the event loop and the child's pipes serviced meanwhile.
        if (QFileInfo(folder + "/" + name + ".1.part").size() > 100000)
            return true;
        QTest::qWait(10);
    }
    return false;
}

TEST(ConvertCommand, OtherProgramsActingMidEncodeNeverGetAFalseOkNorLeftovers)
{
    const QString source = Clip16x9(60.0);
    ASSERT_FALSE(source.isEmpty());
    const QString base = QFileInfo(source).completeBaseName();
    struct Case {
        const char* label;
        // When set, the converter runs as uid and gid 65534 and the folder is owned by that user.
        bool asNobody;  // where a read-only folder binds (root writes anywhere)
        // Acts on the folder mid-encode; returns the folder's name afterwards.
        std::function<QString(const QString& dir, qint64 pid)> act;
        // Expected exit code; 128 + SIGINT marks a run ended by the stop.
        int exitCode;
        QString said;
        // A function because the names depend on base, which each lambda captures by reference.
        std::function<QStringList()> left;
    };
    const std::vector<Case> cases = {
        {"work file swapped", false,
         [&](const QString& dir, qint64) {
             EXPECT_EQ(unlink(QFile::encodeName(dir + "/" + base + ".mp4.1.part").constData()), 0);
             // The stranger's file holds the 8 bytes of "stranger", which the size check at the
             // end relies on.
             Write(dir + "/" + base + ".mp4.1.part", "stranger");
             return dir;
         },
         1, "was removed or replaced by another program", [&] { return QStringList{base + ".mp4.1.part"}; }},
        {"folder renamed, then stopped", false,
         [](const QString& dir, qint64 pid) {
             EXPECT_EQ(rename(QFile::encodeName(dir).constData(), QFile::encodeName(dir + "-moved").constData()), 0);
             // Sent right after the rename, so the stop's clean-up has to find its files in the
             // moved folder.
             kill(static_cast<pid_t>(pid), SIGINT);
             return dir + "-moved";
         },
         128 + SIGINT, ": stopped", [] { return QStringList(); }},
        {"folder renamed", false,
         [](const QString& dir, qint64) {
             EXPECT_EQ(rename(QFile::encodeName(dir).constData(), QFile::encodeName(dir + "-moved").constData()), 0);
             return dir + "-moved";
         },
         1, "was moved or renamed during the encode", [] { return QStringList(); }},
        {"folder made read-only", true,
         [](const QString& dir, qint64) {
             // With no write permission on the folder, the converter can neither publish nor
             // remove its three files: the placeholder, the video's work file and the thumbnail's
             // work file. All three must stay, emptied.
             EXPECT_EQ(chmod(QFile::encodeName(dir).constData(), 0555), 0);
             return dir;
         },
         1, "could not be removed (permission denied); it was emptied",
         [&] { return QStringList{base + ".THM.part", base + ".mp4.1.part", base + ".mp4.part"}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Recorded as a failure rather than a skip, so a non-root run cannot pass this case
        // unnoticed.
        if (c.asNobody && geteuid() != 0) {
            ADD_FAILURE() << "skipped: needs root to run the converter as an ordinary user";
            continue;
        }
        QTemporaryDir parent;
        ASSERT_TRUE(parent.isValid());
        // Lets a converter running as another user enter the temporary parent.
        ASSERT_EQ(chmod(QFile::encodeName(parent.path()).constData(), 0777), 0);
        const QString dir = parent.filePath("out");
        ASSERT_TRUE(QDir().mkdir(dir));
        QProcess run;
        if (c.asNobody) {
            ASSERT_EQ(chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
            // setpriv drops to uid and gid 65534 with no supplementary groups, so permission bits
            // apply to the converter.
            run.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", kConvert, "-o", dir, source});
        } else {
            run.start(kConvert, {"-o", dir, source});
        }
        // Meddling before real data exists would test the claim rather than a running encode.
        ASSERT_TRUE(WaitForWorkData(dir, base + ".mp4"));
        const QString now = c.act(dir, run.processId());
        ASSERT_TRUE(run.waitForFinished(120000));
        // Done only after the run has finished, so the permission change cannot affect its
        // outcome; the result is not checked because most cases never changed the mode.
        chmod(QFile::encodeName(now).constData(), 0755);
        const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
        EXPECT_EQ(run.exitCode(), c.exitCode) << out.toStdString();
        EXPECT_TRUE(out.contains(c.said)) << out.toStdString();
        // No OK line anywhere, which covers the case where meddling is not noticed until after a
        // success was printed.
        EXPECT_FALSE(out.contains("OK ")) << out.toStdString();
        EXPECT_EQ(Entries(now), c.left());
        for (const QString& name : c.left())
            EXPECT_EQ(QFileInfo(now + "/" + name).size(), name.endsWith(".1.part") && !c.asNobody ? 8 : 0) << name.toStdString();
    }
}

TEST(ConvertCommand, AClaimLeftByAKilledRunIsTakenOver)
{
    const QString source = Clip16x9(60.0);
    ASSERT_FALSE(source.isEmpty());
    const QString base = QFileInfo(source).completeBaseName();
    QTemporaryDir dir;
    QProcess run;
    run.start(kConvert, {"-o", dir.path(), source});
    ASSERT_TRUE(WaitForWorkData(dir.path(), base + ".mp4"));
    // SIGKILL gives the converter no chance to clean up, so its placeholder and work files stay
    // behind.
    kill(static_cast<pid_t>(run.processId()), SIGKILL);
    ASSERT_TRUE(run.waitForFinished(10000));
    ASSERT_TRUE(Entries(dir.path()).contains(base + ".mp4.part"));

    // A short second run: --end 2 converts only the first 2 s.
    const ToolRun again = RunTool(kConvert, {"--end", "2", "-o", dir.path(), source});
    EXPECT_EQ(again.exitCode, 0) << again.out.toStdString();
    // The takeover is shown by the name: base.mp4 rather than base_1.mp4.
    EXPECT_EQ(QString::fromLocal8Bit(again.out), "OK " + dir.filePath(base + ".mp4") + "\n");
    // Nothing is left of the killed run: its claim and its work files went
    // with the takeover.
    EXPECT_EQ(Entries(dir.path()), (QStringList{base + ".THM", base + ".mp4"}));
}

TEST(OutputNames, OnlyAPlaceholderNoLiveRunHoldsIsTakenOver)
{
    struct Case {
        const char* label;
        QByteArray content;  // of clip.mp4.part
        // When true, held under an exclusive flock.
        bool locked;         // held by a live run
        QString expected;
    };
    const Case cases[] = {
        {"left over", "", false, "clip.mp4"},
        {"held by a live run", "", true, "clip_1.mp4"},
        {"another program's file", "data", false, "clip_1.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        Write(dir.filePath("clip.mp4.part"), c.content);
        // The descriptor is held open in every case, so an open but unlocked placeholder must
        // still count as left over.
        const int held = open(QFile::encodeName(dir.filePath("clip.mp4.part")).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (c.locked) {
            // LOCK_NB makes the test fail at once instead of blocking if the lock is unavailable.
            ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        }
        {
            QString why;
            // The folder is passed with its trailing slash plus a bare base name; the expected
            // names show that ".mp4" and any "_1" are added by the claim.
            const std::optional<OutputClaim> claim = ClaimOutputName(dir.path() + "/", "clip", &why);
            ASSERT_TRUE(claim) << why.toStdString();
            EXPECT_EQ(claim->Name(), dir.filePath(c.expected));
        }
        close(held);
        // The claim's own placeholder went with it; the others stay.
        const QStringList left = c.expected == "clip.mp4" ? QStringList() : QStringList{"clip.mp4.part"};
        EXPECT_EQ(Entries(dir.path()), left);
    }
}

TEST(ConvertCommand, NamesUpToTheFoldersLimitConvert)
{
    const QString source = Clip16x9(2.0);
    ASSERT_FALSE(source.isEmpty());
    // A final name of 250, 254 and 255 bytes; 255 is the per-name limit of common Linux file
    // systems such as ext4 and tmpfs.
    for (int length : {246, 250, 251}) {  // the output's name: length + 4 bytes
        SCOPED_TRACE(length);
        QTemporaryDir dir;
        // The source carries the output's own name, so the converter's output base has exactly
        // length bytes.
        const QString named = dir.filePath(QString(length, 'a') + ".mp4");
        ASSERT_TRUE(QFile::copy(source, named));
        const QString out = dir.filePath("out");
        const ToolRun run = RunTool(kConvert, {"-o", out, named});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_EQ(Entries(out), (QStringList{QString(length, 'a') + ".THM", QString(length, 'a') + ".mp4"}));
    }
}

// A source whose name fits but whose output name would not: the reason is
// the name's length, not that every name is taken.
TEST(ConvertCommand, AnOutputNameTooLongForTheFolderSaysSo)
{
    const QString source = Clip16x9(2.0);
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    // 253 + 2 = 255 bytes, so the source fits, while the output name of 253 + 4 = 257 bytes
    // cannot.
    const QString named = dir.filePath(QString(253, 'a') + ".a");
    ASSERT_TRUE(QFile::copy(source, named));
    const QString out = dir.filePath("out");
    const ToolRun run = RunTool(kConvert, {"-o", out, named});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains("the file name is too long for the output folder")) << run.out.toStdString();
    // Nothing is created in the output folder, not even a placeholder.
    EXPECT_EQ(Entries(out), QStringList());
}

TEST(ConvertCommand, AFileSizeLimitFailsTheRowAndLeavesNothing)
{
    const QString source = Clip16x9(20.0);
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    QProcess run;
    // Runs in the child between fork and exec, so only the converter gets the 102400-byte limit.
    run.setChildProcessModifier([] {
        const rlimit limit{100 * 1024, 100 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    run.start(kConvert, {"-o", dir.path(), source});
    ASSERT_TRUE(run.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    // A write past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; a normal
    // exit with code 1 is what this test requires instead.
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_TRUE(out.startsWith("FAILED " + source + ": ")) << out.toStdString();
    // "File too large" is the system text for EFBIG, the error such a write returns.
    EXPECT_TRUE(out.contains("file too large", Qt::CaseInsensitive)) << out.toStdString();
    // The partial video and its work files must not survive the failed row.
    EXPECT_EQ(Entries(dir.path()), QStringList());
}

// --- sources that stop answering --------------------------------------------

// A source read that does not return until the test lets it.
struct StuckReads {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline int waiting = 0;
    static inline bool released = false;

    static ssize_t Read(int, void*, size_t, off_t)
    {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [] { return released; });
        --waiting;
        changed.notify_all();
        errno = EIO;
        return -1;
    }
    // Called before each case so reads block again after the previous case's release.
    static void Reset()
    {
        std::lock_guard lock(mutex);
        released = false;
    }
    // Lets every stuck read return, and waits until they have.
    static void Release()
    {
        std::unique_lock lock(mutex);
        released = true;
        changed.notify_all();
        // Waits until waiting is 0, so no thread is still inside Read when the next case resets
        // the flag or the test ends.
        changed.wait(lock, [] { return waiting == 0; });
    }
    static int Waiting()
    {
        std::lock_guard lock(mutex);
        return waiting;
    }
};

TEST(SourceReads, AReadThatNeverReturnsGivesWayToAStopAndFailsInTheEnd)
{
    const QString source = Clip16x9(2.0);
    ASSERT_FALSE(source.isEmpty());
    enum class Ending { Stop, Stall, Probe };
    const struct {
        const char* label;
        Ending ending;
    } cases[] = {
        {"stopped", Ending::Stop},
        {"no data for the stall time", Ending::Stall},
        {"probed", Ending::Probe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CallsOverride restore;
        StuckReads::Reset();
        CurrentFileCalls().readAt = &StuckReads::Read;
        // 300 ms lets the stall timeout fire in the stall case; 600000 ms (ten minutes) keeps it
        // out of the other two.
        CurrentFileCalls().stallMilliseconds = c.ending == Ending::Stall ? 300 : 600000;
        QTemporaryDir dir;
        FfmpegVideoEngine engine;
        if (c.ending == Ending::Probe) {
            // A probe whose read never returns gives a duration of 0.0 and a reason instead of
            // hanging.
            EXPECT_EQ(engine.GetMediaDuration(source), 0.0);
            EXPECT_EQ(engine.LastProbeReason(), "the file stopped answering");
        } else if (c.ending == Ending::Stall) {
            SetUpRow(engine, 4, source, 0.0, 2.0);
            const EncodeResult result = RunEncode(engine, dir.filePath("clip.mp4")).result;
            EXPECT_EQ(result.kind, EncodeResult::Kind::Failed);
            EXPECT_EQ(result.message, "cannot read " + source + ": the file stopped answering");
        } else {
            SetUpRow(engine, 4, source, 0.0, 2.0);
            engine.StartEncode(dir.filePath("clip.mp4"));
            {
                std::unique_lock lock(StuckReads::mutex);
                // StopEncode is called only once a read is actually stuck; the predicate reads
                // waiting under the same mutex Read uses.
                StuckReads::changed.wait(lock, [] { return StuckReads::waiting > 0; });
            }
            engine.StopEncode();
            EXPECT_EQ(engine.LastEncodeResult().kind, EncodeResult::Kind::Stopped);
        }
        // Over while the read itself still hangs.
        EXPECT_EQ(StuckReads::Waiting(), 1);
        EXPECT_EQ(Entries(dir.path()), QStringList());
        // The hung read must be let go before the next case replaces readAt again.
        StuckReads::Release();
    }
}

// Subtitles are read along with the picture, never through the whole file
// first: converting the first seconds of a long film with subtitles reads
// little more of it than converting them without.
struct CountedReads {
    static inline std::atomic<long long> bytes{0};
    // Wraps the system read and adds only positive counts, so errors (-1) and end of file (0) add
    // nothing.
    static ssize_t Read(int fd, void* buf, size_t size, off_t offset)
    {
        const ssize_t n = SystemFileCalls().readAt(fd, buf, size, offset);
        if (n > 0)
            bytes += n;
        return n;
    }
};

TEST(SourceReads, SubtitlesAreReadAlongWithThePicture)
{
    // Lines only near the stretches converted: a reader that looks for the
    // next line wherever it is would read on to the end.
    QByteArray srt;
    int number = 0;
    for (const char* at : {"00:00:00", "00:00:01", "00:00:39", "00:00:41"})
        srt += QStringLiteral("%1\n%2,500 --> %2,900\nLine %1\n\n").arg(++number).arg(at).toUtf8();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile srtFile(dir.filePath("lines.srt"));
    ASSERT_TRUE(srtFile.open(QIODevice::WriteOnly));
    srtFile.write(srt);
    srtFile.close();
    // A 60 s, 640x360, 25 fps test picture with the four lines muxed in as the default subtitle
    // track.
    const QString film = MakeMedia("lines-film.mkv",
                                   {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=60", "-i",
                                    srtFile.fileName(), "-map", "0", "-map", "1", "-c:v", "libx264", "-preset",
                                    "ultrafast", "-c:s", "srt", "-disposition:s:0", "default"});
    ASSERT_FALSE(film.isEmpty());
    // A double, so that bytes / size divides as a fraction rather than as integers.
    const double size = QFileInfo(film).size();
    for (const double begin : {0.0, 40.0}) {
        SCOPED_TRACE(begin);
        CallsOverride restore;
        CurrentFileCalls().readAt = &CountedReads::Read;
        CountedReads::bytes = 0;
        FfmpegVideoEngine engine;
        SetUpRow(engine, 4, film, begin, begin + 2.0);
        // QString::arg on the double gives "0" and "40", so each stretch writes its own file.
        const EncodeEvents events = RunEncode(engine, dir.filePath(QStringLiteral("part%1.mp4").arg(begin)));
        EXPECT_EQ(events.result.kind, EncodeResult::Kind::Succeeded) << events.result.message.toStdString();
        // An empty note means the run raised no warning along the way.
        EXPECT_TRUE(events.result.note.isEmpty()) << events.result.note.toStdString();
        // Two readers of 2 s, and the seconds before (the picture's key frame,
        // the subtitles' lead-in), out of 60.
        EXPECT_LT(CountedReads::bytes / size, 0.6);
    }
}

// --- a real exFAT folder through FUSE ----------------------------------------

// An exFAT image on a loop device, mounted with exfat-fuse (what "My PSP" and
// most memory cards are). Skipped where the machine cannot mount one.
class ExfatMount {
public:
    // Any step that fails sets skip_ and stops there; the fields set before it are still undone by
    // the destructor.
    ExfatMount()
    {
        if (geteuid() != 0) {
            skip_ = "mounting needs root";
            return;
        }
        if (!QFileInfo::exists("/dev/fuse")) {
            skip_ = "no /dev/fuse";
            return;
        }
        const QString image = dir_.filePath("card.img");
        QFile file(image);
        // 64 << 20 is a 64 MiB image.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(64 << 20)) {
            skip_ = "cannot make the image";
            return;
        }
        file.close();
        if (RunTool("mkfs.exfat", {image}).exitCode != 0) {
            skip_ = "mkfs.exfat (exfatprogs) is missing or failed";
            return;
        }
        // With --show, losetup prints the device it picked, which becomes loop_.
        const ToolRun loop = RunTool("losetup", {"-f", "--show", image});
        if (loop.exitCode != 0) {
            skip_ = "no loop device: " + loop.err.trimmed().toStdString();
            return;
        }
        loop_ = QString::fromLocal8Bit(loop.out.trimmed());
        mountPoint_ = dir_.filePath("card");
        QDir().mkdir(mountPoint_);
        if (!Mount())
            skip_ = "mount.exfat-fuse (exfat-fuse) is missing or failed";
    }
    ~ExfatMount()
    {
        // A halted daemon could not answer the unmount, so it is continued first.
        Resume();
        // A file the stalled run held may keep the mount busy for a moment:
        // then it is detached now and goes once nothing uses it.
        if (mounted_ && RunTool("umount", {mountPoint_}).exitCode != 0)
            RunTool("umount", {"-l", mountPoint_});
        // The loop device is detached even when mounting failed, as long as one was attached.
        if (!loop_.isEmpty())
            RunTool("losetup", {"-d", loop_});
    }
    const std::string& SkipReason() const { return skip_; }
    const QString& Path() const { return mountPoint_; }

    // Mounted afresh, so that nothing of it is in the page cache.
    bool Remount()
    {
        // When the unmount fails, mounted_ stays true and the destructor still tries again.
        if (RunTool("umount", {mountPoint_}).exitCode != 0)
            return false;
        mounted_ = false;
        return Mount();
    }
    // The file system stops answering (its daemon halted), as a stalled
    // share does.
    bool Stall()
    {
        daemon_ = DaemonPid();
        // Fails when no daemon is found, since DaemonPid returns 0 then.
        return daemon_ > 0 && kill(daemon_, SIGSTOP) == 0;
    }
    void Resume()
    {
        if (daemon_ > 0)
            kill(daemon_, SIGCONT);
        // Cleared, so a second call (the destructor's after the test's own) sends nothing.
        daemon_ = 0;
    }

private:
    bool Mount()
    {
        mounted_ = RunTool("mount.exfat-fuse", {loop_, mountPoint_}).exitCode == 0;
        return mounted_;
    }
    // The daemon this mount started: the process whose arguments name its
    // device and mount point.
    pid_t DaemonPid() const
    {
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            // Only numeric /proc entries are processes.
            if (!number)
                continue;
            QFile cmdline("/proc/" + entry + "/cmdline");
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            // cmdline holds the arguments separated by NUL bytes.
            const QList<QByteArray> args = cmdline.readAll().split('\0');
            if (args.contains(QFile::encodeName(loop_)) && args.contains(QFile::encodeName(mountPoint_))
                && args.first().contains("exfat"))
                return pid;
        }
        return 0;
    }

    // Holds the image and the mount point; it is removed last, after the destructor body has
    // unmounted and detached.
    QTemporaryDir dir_;
    QString loop_;
    QString mountPoint_;
    bool mounted_ = false;
    // Nonzero only while a Stall is in force.
    pid_t daemon_ = 0;
    std::string skip_;
};

TEST(ExfatFolder, ConvertsWithoutReplacingAnything)
{
    ExfatMount card;
    if (!card.SkipReason().empty())
        GTEST_SKIP() << card.SkipReason();
    const QString source = Clip16x9(2.0);
    ASSERT_FALSE(source.isEmpty());
    const QString base = QFileInfo(source).completeBaseName();
    const QString folder = card.Path() + "/My PSP";
    // The second run finds base.mp4 taken and must pick base_1.mp4 rather than replace it.
    for (const QString& expected : {base + ".mp4", base + "_1.mp4"}) {
        const ToolRun run = RunTool(kConvert, {"-o", folder, source});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_EQ(QString::fromLocal8Bit(run.out), "OK " + folder + "/" + expected + "\n");
    }
    EXPECT_EQ(Entries(folder), (QStringList{base + ".THM", base + ".mp4", base + "_1.THM", base + "_1.mp4"}));
    const QJsonObject probe = ProbeJson(folder + "/" + base + ".mp4");
    // Duration of the first output, checked to within 0.05 s of the 2 s clip.
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toVariant().toDouble(), 2.0, 0.05);
}

TEST(ExfatFolder, AStopEndsARunWhoseSourceStoppedAnswering)
{
    ExfatMount card;
    if (!card.SkipReason().empty())
        GTEST_SKIP() << card.SkipReason();
    const QString source = Clip16x9(2.0);
    ASSERT_FALSE(source.isEmpty());
    const QString stalled = card.Path() + "/clip.mp4";
    ASSERT_TRUE(QFile::copy(source, stalled));
    // After a remount the copied data is not cached, so reading the source must go through the
    // halted daemon.
    ASSERT_TRUE(card.Remount());
    ASSERT_TRUE(card.Stall());
    QTemporaryDir out;
    QProcess run;
    // Progress lines such as "[1/1]" come on stderr, so waitForReadyRead waits for that channel.
    run.setReadChannel(QProcess::StandardError);
    run.start(kConvert, {"-o", out.path(), stalled});
    // It announces the file, then looks at it and hangs there.
    QByteArray said;
    while (!said.contains("[1/1]") && run.waitForReadyRead(60000))
        said += run.readAllStandardError();
    ASSERT_TRUE(said.contains("[1/1]"));
    kill(static_cast<pid_t>(run.processId()), SIGINT);
    const bool ended = run.waitForFinished(20000);
    // Continued whether or not the run ended, so a hung run can finish and the mount can be
    // unmounted.
    card.Resume();
    // Ends the test if even the resumed run does not finish; the next line records whether the
    // stop alone was enough.
    ASSERT_TRUE(ended || run.waitForFinished(20000));
    EXPECT_TRUE(ended) << "still hanging after the stop";
    EXPECT_EQ(run.exitCode(), 128 + SIGINT);
    // Exactly one line on stdout: the row failed because it was stopped.
    EXPECT_EQ(QString::fromLocal8Bit(run.readAllStandardOutput()), "FAILED " + stalled + ": stopped\n");
    EXPECT_EQ(Entries(out.path()), QStringList());
}

}  // namespace
}  // namespace tevarro::test
