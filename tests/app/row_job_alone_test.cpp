// The row job on its own: one row into the engine's calls, the name claim and
// the row's end, with the scripted engine.
#include "convert/row_job.h"
#include "scripted_video_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tevarro::testing {
namespace {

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
        RowJob job(engine, {QStringLiteral("/src/a b.avi"), QStringLiteral("a b"), 3.0, 7.5, 9, folder});
        ASSERT_TRUE(job.ClaimName());
        EXPECT_EQ(job.OutputName(), folder + QStringLiteral("a b.mp4"));
        EXPECT_EQ(job.ThumbnailName(), folder + QStringLiteral("a b.THM"));
        job.SetUpEngine();
        job.StartEncode();
        EXPECT_EQ(engine.calls,
                  QStringList({QStringLiteral("Title=a b"), QStringLiteral("OutputType=3"), QStringLiteral("iPodProfile=9"),
                               QStringLiteral("VideoSampleSize=24"), QStringLiteral("UseOverlay=0"),
                               QStringLiteral("ClearClips"), QStringLiteral("AddVideoClip(/src/a b.avi,3,7.5,0)"),
                               QStringLiteral("AddAudioClip(/src/a b.avi,3,7.5)"),
                               QStringLiteral("SaveFrameImage(/src/a b.avi,0,%1a b.THM,160,120,1)").arg(folder),
                               QStringLiteral("StartEncode(%1a b.mp4)").arg(folder)}));

        // Another row of the same caption meanwhile gets a name of its own.
        RowJob second(engine, {QStringLiteral("/src/a b.avi"), QStringLiteral("a b"), 0.0, 5.0, 0, folder});
        ASSERT_TRUE(second.ClaimName());
        EXPECT_EQ(second.OutputName(), folder + QStringLiteral("a b_1.mp4"));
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
        if (c.plan != Plan::Hang) {
            ASSERT_TRUE(completed.wait());
        }
        if (c.stop)
            engine.StopEncode();
        const RowResult result = job.Result(c.stop);
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.why, c.why);
        EXPECT_EQ(QFileInfo::exists(job.OutputName()), c.end == RowEnd::Finished);
    }
}

TEST(RowJob, NoNameNoEngineCallsAndTheReasonInWords)
{
    ScriptedVideoEngine engine;
    // "/proc/self" is a folder in which nobody, root included, can create a file.
    RowJob job(engine, {QStringLiteral("/src/a.avi"), QStringLiteral("a"), 0.0, 5.0, 4, QStringLiteral("/proc/self/")});
    EXPECT_FALSE(job.ClaimName());
    EXPECT_TRUE(job.OutputName().isEmpty());
    const RowResult result = job.Result();
    EXPECT_EQ(result.end, RowEnd::Failed);
    EXPECT_FALSE(result.why.isEmpty());
    EXPECT_TRUE(engine.calls.isEmpty());
}

}  // namespace
}  // namespace tevarro::testing
