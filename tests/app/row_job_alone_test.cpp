// The row job on its own: one row into the engine's calls, the name claim and
// the row's end, with the scripted engine.
#include "convert/player_send.h"
#include "convert/row_job.h"
#include "scripted_video_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tevarro::testing {
namespace {

// The folder ends in a native separator because the job's names are the folder followed directly
// by the caption.
QString Folder(const QTemporaryDir& dir)
{
    return QDir::toNativeSeparators(dir.path()) + QDir::separator();
}

TEST(RowJob, GivesTheEngineTheRowAndHoldsTheNameWhileItLives)
{
    QTemporaryDir out;
    ScriptedVideoEngine engine;
    const QString folder = Folder(out);
    {
        // The fields are source, caption, begin 3 s, end 7.5 s, profile 9 and output folder, and
        // each one shows up in the engine calls below.
        RowJob job(engine, {QStringLiteral("/src/a b.avi"), QStringLiteral("a b"), 3.0, 7.5, 9, folder});
        // ClaimName has to succeed before the names are read or the engine is set up. The output
        // is the caption plus .mp4 in the folder, and the thumbnail is the caption plus .THM.
        ASSERT_TRUE(job.ClaimName());
        EXPECT_EQ(job.OutputName(), folder + QStringLiteral("a b.mp4"));
        EXPECT_EQ(job.ThumbnailName(), folder + QStringLiteral("a b.THM"));
        job.SetUpEngine();
        job.StartEncode();
        // Settings come first, then the clips, then a 160x120 thumbnail saved from the source, and
        // the encode last.
        EXPECT_EQ(engine.calls,
                  QStringList({QStringLiteral("Title=a b"), QStringLiteral("OutputType=3"), QStringLiteral("iPodProfile=9"),
                               QStringLiteral("VideoSampleSize=24"), QStringLiteral("UseOverlay=0"),
                               QStringLiteral("ClearClips"), QStringLiteral("AddVideoClip(/src/a b.avi,3,7.5,0)"),
                               QStringLiteral("AddAudioClip(/src/a b.avi,3,7.5)"),
                               QStringLiteral("SaveFrameImage(/src/a b.avi,0,%1a b.THM,160,120,1)").arg(folder),
                               QStringLiteral("StartEncode(%1a b.mp4)").arg(folder)}));

        // Another row of the same caption meanwhile gets a name of its own.
        RowJob second(engine, {QStringLiteral("/src/a b.avi"), QStringLiteral("a b"), 0.0, 5.0, 0, folder});
        // The first name is still held, so the second job gets a _1 suffix.
        ASSERT_TRUE(second.ClaimName());
        EXPECT_EQ(second.OutputName(), folder + QStringLiteral("a b_1.mp4"));
        // The first job's encode is stopped before both jobs go out of scope.
        engine.StopEncode();
    }
    // Nothing is left of names that were claimed and never written.
    EXPECT_TRUE(QDir(out.path()).isEmpty());
}

TEST(RowJob, ResultSaysHowTheRowEnded)
{
    using Plan = ScriptedVideoEngine::Plan;
    struct Case {
        const char* what;
        Plan plan;
        bool stop;  // StopEncode after the encode has started
        RowEnd end;
        QString why;
    };
    // A success that arrives before the stop still counts as finished. Hang never completes, so
    // only the stop ends that row.
    const Case cases[] = {
        {"finished", Plan::Succeed, false, RowEnd::Finished, {}},
        {"finished before the stop came", Plan::Succeed, true, RowEnd::Finished, {}},
        {"failed", Plan::Fail, false, RowEnd::Failed, QStringLiteral("scripted failure")},
        {"stopped", Plan::Hang, true, RowEnd::Stopped, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir out;
        ScriptedVideoEngine engine;
        engine.plan = c.plan;
        RowJob job(engine, {QStringLiteral("/src/a.avi"), QStringLiteral("a"), 0.0, 5.0, 4, Folder(out)});
        ASSERT_TRUE(job.ClaimName());
        job.SetUpEngine();
        QSignalSpy completed(&engine, &VideoEngine::OnComplete);
        job.StartEncode();
        // A hanging encode never emits OnComplete, so there is nothing to wait for.
        if (c.plan != Plan::Hang) {
            ASSERT_TRUE(completed.wait());
        }
        if (c.stop)
            engine.StopEncode();
        // The argument tells Result whether a stop was asked for.
        const RowResult result = job.Result(c.stop);
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.why, c.why);
        // Only a finished row leaves its output file; failed and stopped rows leave none.
        EXPECT_EQ(QFileInfo::exists(job.OutputName()), c.end == RowEnd::Finished);
    }
}

// A stop between setting the engine up and starting the encode: the engine
// still holds the previous row's success, which is not this row's.
TEST(RowJob, ARowThatNeverStartedIsNotFinishedByTheRowBefore)
{
    QTemporaryDir out;
    ScriptedVideoEngine engine;
    RowJob first(engine, {QStringLiteral("/src/a.avi"), QStringLiteral("a"), 0.0, 5.0, 4, Folder(out)});
    ASSERT_TRUE(first.ClaimName());
    first.SetUpEngine();
    QSignalSpy completed(&engine, &VideoEngine::OnComplete);
    first.StartEncode();
    ASSERT_TRUE(completed.wait());
    ASSERT_EQ(first.Result().end, RowEnd::Finished);

    RowJob second(engine, {QStringLiteral("/src/b.avi"), QStringLiteral("b"), 0.0, 5.0, 4, Folder(out)});
    ASSERT_TRUE(second.ClaimName());
    second.SetUpEngine();
    // With and without the stop flag the row is Stopped, since its own encode never began.
    EXPECT_EQ(second.Result(true).end, RowEnd::Stopped);
    EXPECT_EQ(second.Result().end, RowEnd::Stopped);
}

TEST(RowJob, NoNameNoEngineCallsAndTheReasonInWords)
{
    ScriptedVideoEngine engine;
    // "/proc/self" is a folder in which nobody, root included, can create a file.
    RowJob job(engine, {QStringLiteral("/src/a.avi"), QStringLiteral("a"), 0.0, 5.0, 4, QStringLiteral("/proc/self/")});
    // The claim fails because no file can be made in that folder. The name stays empty and the
    // reason is given in words.
    EXPECT_FALSE(job.ClaimName());
    EXPECT_TRUE(job.OutputName().isEmpty());
    const RowResult result = job.Result();
    EXPECT_EQ(result.end, RowEnd::Failed);
    EXPECT_FALSE(result.why.isEmpty());
    // Claiming a name and asking for the result make no engine calls on their own.
    EXPECT_TRUE(engine.calls.isEmpty());
}

TEST(PlayerSend, ReportsTheCopyAndAStopLeavesTheStickAsItWas)
{
    QTemporaryDir media;
    const QString mp4 = media.filePath(QStringLiteral("made.mp4"));
    QProcess ffmpeg;
    // ffmpeg makes a one-second test clip with the mpeg4 codec, so the test needs ffmpeg on the
    // path.
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=320x240:rate=30000/1001:duration=1", "-c:v", "mpeg4", mp4});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    const QString thm = media.filePath(QStringLiteral("made.THM"));
    {
        QFile f(thm);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xFF\xD8 thumbnail");
    }

    struct Case {
        const char* what;
        bool stop;  // a stop asked for before the copy's first block
        player::SendStatus status;
        QStringList onStick;
    };
    const Case cases[] = {
        {"copied to the end", false, player::SendStatus::Sent,
         {"MP_ROOT/100MNV01/M4V10001.MP4", "MP_ROOT/100MNV01/M4V10001.THM"}},
        {"stopped", true, player::SendStatus::Stopped, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir stick;
        // A PSP folder at the root is what lets PlayerAt find a player there.
        ASSERT_TRUE(QDir(stick.path()).mkdir(QStringLiteral("PSP")));
        const std::optional<player::Player> psp = player::PlayerAt(stick.path());
        ASSERT_TRUE(psp.has_value());
        // The copy waits at its free-space check until the test lets it go.
        std::atomic<bool> go{false};
        player::SendSeams seams;
        // The seam holds the copy at its space check until go is set, then reports 2^40 free bytes
        // so the check passes.
        seams.freeBytes = [&go](const QString&) {
            while (!go)
                std::this_thread::yield();
            return qint64(1) << 40;
        };
        PlayerSend send;
        qint64 lastDone = -1;
        qint64 lastTotal = 0;
        int dones = 0;
        QObject::connect(&send, &PlayerSend::Progress, [&](qint64 done, qint64 total) {
            lastDone = done;
            lastTotal = total;
        });
        QObject::connect(&send, &PlayerSend::Done, [&] { ++dones; });
        send.Start(*psp, mp4, thm, QStringLiteral("Made"), seams);
        EXPECT_TRUE(send.Running());
        // The stop is asked for while the copy is still held at the space check, so it comes
        // before the first block. Stop is called once the hold is released.
        if (c.stop) {
            send.RequestStop();
            go = true;
            send.Stop();
        } else {
            go = true;
            // Events are pumped so the Progress and Done handlers run while the copy goes on.
            while (send.Running())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            EXPECT_EQ(dones, 1);
            // The total counts more bytes than the mp4 alone, and the last report reaches it.
            EXPECT_GT(lastTotal, QFileInfo(mp4).size());
            EXPECT_EQ(lastDone, lastTotal);
        }
        // Leftover events are delivered before the checks, so a late Done would still be counted.
        QCoreApplication::processEvents();
        EXPECT_FALSE(send.Running());
        EXPECT_EQ(send.Result().status, c.status) << send.Result().reason.toStdString();
        QStringList files;
        // Every file in any subfolder, hidden ones included, is listed relative to the stick and
        // then sorted.
        QDirIterator it(stick.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(stick.path()).relativeFilePath(it.next());
        files.sort();
        // A full copy puts the mp4 and its thumbnail, under new names, in MP_ROOT/100MNV01. A
        // stopped copy leaves no file, and the PSP folder stays empty.
        EXPECT_EQ(files, c.onStick);
        if (c.stop) {
            EXPECT_EQ(dones, 0);  // nothing of a stopped copy arrives afterwards
        }
    }
}

}  // namespace
}  // namespace tevarro::testing
