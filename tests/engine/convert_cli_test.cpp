// tevarro-convert as a script uses it: exit status, result lines, names.
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace tevarro::test {
namespace {

// Runs the built tevarro-convert with the given arguments, under the same long time limit for
// every test in this file.
ToolRun Convert(const QStringList& args)
{
    return RunTool(QStringLiteral(TEVARRO_CONVERT_PATH), args, 120000);
}

TEST(ConvertCommand, BadArgumentsExitWithUsage)
{
    // One bad call per entry: no arguments, a preset of 11, a preset that is no number, a begin
    // after the end, a negative end, and an unknown option.
    const std::vector<QStringList> cases = {
        {},
        {"--preset", "11", "a.mp4"},
        {"--preset", "four", "a.mp4"},
        {"--begin", "5", "--end", "2", "a.mp4"},
        {"--end", "-1", "a.mp4"},
        {"--frobnicate", "a.mp4"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ToolRun run = Convert(args);
        // Status 2, usage on standard error and an empty standard output, so a script reading
        // result lines never sees one from a call it got wrong.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains("Usage: tevarro-convert"));
        EXPECT_TRUE(run.out.isEmpty());
    }
}

TEST(ConvertCommand, VersionIsOneLine)
{
    const ToolRun run = Convert({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    // The pattern allows exactly one line: the name, three dot-separated numbers and the newline,
    // with nothing before or after.
    EXPECT_TRUE(QString::fromUtf8(run.out).contains(QRegularExpression("^tevarro-convert \\d+\\.\\d+\\.\\d+\\n$")))
        << run.out.toStdString();
}

TEST(ConvertCommand, ConvertsWhatItCanNamesLikeTheBatchAndReportsTheRest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = Clip16x9(3.0);
    // This clip lasts 1 second, so with --begin 1 nothing of it is left to convert and it must be
    // reported as FAILED.
    const QString shortClip = MakeMedia("short.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1",
                                                       "-c:v", "libx264", "-preset", "ultrafast"});
    // Two dots in the name: only the last extension is replaced, so the output is
    // holiday.clip.mp4.
    const QString good = dir.filePath("holiday.clip.mp4");
    ASSERT_TRUE(QFile::copy(source, good));
    const QString text = dir.filePath("readme.avi");
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a video\n");
    }
    const QString folder = dir.filePath("out");

    const ToolRun first = Convert({"--preset", "9", "--begin", "1", "-o", folder, good, text, shortClip});
    // Status 1 when some files failed even though another converted; all three still get their
    // result line.
    EXPECT_EQ(first.exitCode, 1);
    const QString out = QString::fromLocal8Bit(first.out);
    const QString expected = QDir::toNativeSeparators(folder + "/holiday.clip.mp4");
    EXPECT_TRUE(out.contains("OK " + expected + "\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("FAILED " + text + ": ")) << out.toStdString();
    EXPECT_TRUE(out.contains("FAILED " + shortClip + ": ")) << out.toStdString();
    EXPECT_EQ(out.count('\n'), 3);  // one result line per file
    QStringList written = QDir(folder).entryList(QDir::Files);
    written.sort();
    // Each converted file gets a .THM thumbnail beside it; the failed ones leave nothing in the
    // folder.
    EXPECT_EQ(written, (QStringList{"holiday.clip.THM", "holiday.clip.mp4"}));
    const QJsonObject probe = ProbeJson(expected);
    // A 3.0 s source cut from 1 s on leaves 3.0 − 1 = 2.0 s, within 0.05 s.
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toVariant().toDouble(), 2.0, 0.05);

    // The same file again: the batch's numbered name, never an overwrite.
    const ToolRun second = Convert({"-o", folder, good});
    EXPECT_EQ(second.exitCode, 0);
    // The name is taken, so the number _1 goes before the extension, and the thumbnail follows the
    // same name.
    EXPECT_EQ(QString::fromLocal8Bit(second.out),
              "OK " + QDir::toNativeSeparators(folder + "/holiday.clip_1.mp4") + "\n");
    EXPECT_TRUE(QFile::exists(folder + "/holiday.clip_1.THM"));
}

// --stats adds a table of the stages on standard error and changes nothing
// else: the result lines, and the output, are those of a run without it.
TEST(ConvertCommand, StatsTellEachStagesTimesAndItemsOnStandardError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = Clip16x9(3.0);
    // Runs the same conversion twice, into separate folders, so a run with --stats can be compared
    // against one without.
    for (const bool stats : {false, true}) {
        SCOPED_TRACE(stats ? "--stats" : "without");
        const QString folder = dir.filePath(stats ? "with" : "without");
        QStringList args{"--preset", "9", "--end", "2", "-o", folder, source};
        if (stats)
            args.prepend("--stats");
        const ToolRun run = Convert(args);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QString out = QString::fromLocal8Bit(run.out);
        EXPECT_TRUE(out.startsWith("OK ") && out.count('\n') == 1) << out.toStdString();
        const QString err = QString::fromLocal8Bit(run.err);
        if (!stats) {
            EXPECT_FALSE(err.contains("stats:")) << err.toStdString();
            continue;
        }
        // The output is named from the source's complete base name, as in the batch.
        const QString output = QDir(folder).filePath(QFileInfo(source).completeBaseName() + ".mp4");
        const QJsonObject video = FirstStream(ProbeJson(output), "video");
        const int frames = video.value("nb_frames").toString().toInt();
        ASSERT_GT(frames, 0);
        // Every stage has its line: busy, waits, items, and a unit.
        const QStringList stages{"demux", "decode", "filter", "video encode", "audio", "mux"};
        for (const QString& stage : stages) {
            // Each stage line has three figures with two decimals, a whole count of items, then a
            // lowercase unit word.
            const QRegularExpression line("stats: " + stage
                                          + " +(\\d+\\.\\d\\d) +(\\d+\\.\\d\\d) +(\\d+\\.\\d\\d) +(\\d+) [a-z]+");
            const QRegularExpressionMatch match = line.match(err);
            ASSERT_TRUE(match.hasMatch()) << stage.toStdString() << "\n" << err.toStdString();
            EXPECT_GT(match.captured(4).toLongLong(), 0) << stage.toStdString();
            if (stage == "video encode") {
                // The video encoder's item count must equal the frame count ffprobe reads from the
                // written file.
                EXPECT_EQ(match.captured(4).toInt(), frames);  // every frame of the output, once
            }
        }
        // One closing line gives the wall and processor time of the whole run in seconds.
        EXPECT_TRUE(err.contains(QRegularExpression("stats: wall \\d+\\.\\d\\d s, processor \\d+\\.\\d\\d s")))
            << err.toStdString();
    }
}

}  // namespace
}  // namespace tevarro::test
