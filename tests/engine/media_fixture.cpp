/*
 * Helpers that the engine tests share: they run outside tools, list folders, make test media, read
 * results back and drive one engine encode. RunTool sits under every ffmpeg and ffprobe call, so
 * each has a time limit and gives its output as bytes. MakeMedia keys each generated file by a
 * hash of its ffmpeg arguments and caches it on disk, so tests and processes running side by side
 * reuse one file. ProbeJson, GrayFrame and SoundLevel read an output back as JSON, as raw gray
 * pixels or as an audio level. RunEncode and SetUpRow prepare and run one encode by listening to
 * the engine's signals.
 */
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tevarro::test {

ToolRun RunTool(const QString& program, const QStringList& args, int timeoutMs)
{
    ToolRun run;
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return run;
    // Closes stdin so a tool that reads it gets end of input instead of waiting.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // On time-out the process is killed and the ToolRun goes back as default-constructed, with
        // no output read.
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // A crash gives -1, so it is never mistaken for a tool's own exit code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QStringList Entries(const QString& folder)
{
    // Hidden and system entries are included so dot files, pipes, sockets and dangling links are
    // counted; the list is sorted so it can be compared directly.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QString MakeMedia(const QString& name, const QStringList& args)
{
    // The arguments are joined with the 0x1f separator and hashed; the first 10 hex digits of the
    // SHA-1 become the tag. Clip16x9(2.0) and Clip16x9(60.0) differ only in the duration text, so
    // they get different tags and separate cache files.
    const QByteArray recipe = args.join(QLatin1Char('\x1f')).toUtf8();
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(recipe, QCryptographicHash::Sha1).toHex().left(10));
    const QFileInfo info(name);
    const QString folder = QStringLiteral(TEVARRO_MEDIA_CACHE);
    QDir().mkpath(folder);
    const QString file = folder + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('-') + tag
                         + QLatin1Char('.') + info.suffix();
    // On a cache hit the file is returned without checking what it contains.
    if (QFileInfo::exists(file))
        return file;
    // Made under a temporary name and moved into place, so test processes
    // running side by side never see half a file.
    const QString temporary = file + QStringLiteral(".tmp%1.").arg(QCoreApplication::applicationPid())
                              + info.suffix();
    QStringList full{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    full += args;
    full << temporary;
    const ToolRun run = RunTool(QStringLiteral("ffmpeg"), full, 120000);
    if (run.exitCode != 0) {
        ADD_FAILURE() << "ffmpeg could not make " << name.toStdString() << ": " << run.err.toStdString();
        QFile::remove(temporary);
        // Failure records a test failure and returns an empty string, which callers check for with
        // ASSERT_FALSE(isEmpty()).
        return {};
    }
    // QFile::rename does not overwrite, and another process may have finished the same file first,
    // so the old one is removed before the rename.
    QFile::remove(file);
    QFile::rename(temporary, file);
    return file;
}

QString Clip16x9(double seconds)
{
    const QString d = QString::number(seconds);
    return MakeMedia(QStringLiteral("clip16x9.mp4"),
                     {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=" + d,
                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + d,
                      "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                      "-c:a", "aac", "-shortest"});
}

QString BlackThenWhite(double blackSeconds, double seconds)
{
    const QString b = QString::number(blackSeconds);
    // The white part is the total minus the black part; BlackThenWhite(1.0, 3.0) gives 1 s of
    // black with silence, then 2 s of white with a 440 Hz tone.
    const QString w = QString::number(seconds - blackSeconds);
    const QString graph =
        "color=black:size=320x180:rate=25:duration=" + b + "[b];color=white:size=320x180:rate=25:duration=" + w
        + "[w];[b][w]concat=n=2:v=1:a=0[v];anullsrc=r=44100:cl=stereo,atrim=duration=" + b
        + "[s];sine=frequency=440:sample_rate=44100:duration=" + w
        + ",aformat=channel_layouts=stereo[t];[s][t]concat=n=2:v=0:a=1[a]";
    return MakeMedia(QStringLiteral("blackwhite.mp4"),
                     {"-f", "lavfi", "-i", "nullsrc", "-filter_complex", graph, "-map", "[v]", "-map", "[a]",
                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25",
                      "-c:a", "aac"});
}

QJsonObject ProbeJson(const QString& file)
{
    const ToolRun run = RunTool(QStringLiteral("ffprobe"),
                                {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", file});
    // When the output is not JSON, the result is an empty object.
    return QJsonDocument::fromJson(run.out).object();
}

QJsonObject FirstStream(const QJsonObject& probe, const QString& codecType)
{
    for (const QJsonValue& stream : probe.value(QStringLiteral("streams")).toArray()) {
        if (stream.toObject().value(QStringLiteral("codec_type")).toString() == codecType)
            return stream.toObject();
    }
    // An empty object means the file has no stream of that type.
    return {};
}

// Compares two 8-bit gray frames of width*height bytes; a pixel counts as different when the two
// values are more than 40 apart.
Difference DifferingBox(const QByteArray& a, const QByteArray& b, int width, int height)
{
    Difference box;
    if (a.size() != qsizetype(width) * height || b.size() != a.size())
        return box;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const qsizetype at = qsizetype(y) * width + x;
            if (std::abs(static_cast<unsigned char>(a[at]) - static_cast<unsigned char>(b[at])) <= 40)
                continue;
            // top < 0 marks that no pixel has been found yet; the first hit sets every edge. Rows
            // are scanned top to bottom, so later hits only move bottom down and widen left and
            // right.
            if (box.top < 0) {
                box.top = y;
                box.left = x;
                box.right = x;
            }
            box.bottom = y;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
        }
    }
    return box;
}

QByteArray GrayFrame(const QString& file, double seconds, int width, int height)
{
    const ToolRun run = RunTool(QStringLiteral("ffmpeg"),
                                {"-v", "error", "-ss", QString::number(seconds), "-i", file, "-frames:v", "1",
                                 "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    // Gray output is one byte per pixel, so anything other than width*height bytes, such as a
    // failed seek, gives an empty array.
    if (run.out.size() != width * height)
        return {};
    return run.out;
}

double SoundLevel(const QString& file, double from, double length)
{
    const ToolRun run = RunTool(QStringLiteral("ffmpeg"),
                                {"-v", "error", "-i", file, "-vn", "-af",
                                 QStringLiteral("atrim=start=%1:duration=%2").arg(from).arg(length), "-f",
                                 "s16le", "-ac", "1", "-"});
    // Reads the span as mono 16-bit little-endian samples and averages their absolute values
    // scaled to 0..1, so silence gives 0; -1 means no samples came back.
    const auto* samples = reinterpret_cast<const qint16*>(run.out.constData());
    // An odd trailing byte is dropped.
    const qsizetype n = run.out.size() / 2;
    if (n == 0)
        return -1.0;
    double sum = 0.0;
    for (qsizetype i = 0; i < n; ++i)
        sum += std::abs(samples[i]) / 32768.0;
    return sum / n;
}

EncodeEvents RunEncode(VideoEngine& engine, const QString& output, int timeoutMs)
{
    EncodeEvents events;
    // The connections belong to context, which is destroyed on return, so the lambdas never run
    // after the locals they capture are gone.
    QObject context;
    QObject::connect(&engine, &VideoEngine::OnProcessing, &context, [&](double pos, double length) {
        if (events.completes > 0)
            events.progressAfterComplete = true;
        events.positions.append(pos);
        events.durations.append(length);
        events.lastEventWasComplete = false;
    });
    QObject::connect(&engine, &VideoEngine::OnComplete, &context, [&] {
        ++events.completes;
        events.lastEventWasComplete = true;
        events.result = engine.LastEncodeResult();
    });
    engine.StartEncode(output);
    // Records whether OnComplete fired while StartEncode was still running.
    events.completedBeforeStartReturned = events.completes > 0;
    QDeadlineTimer deadline(timeoutMs);
    while (events.completes == 0 && !deadline.hasExpired())
        QTest::qWait(10);
    // Anything arriving after the completion would be a fault.
    QDeadlineTimer settle(200);
    // Waits another 200 ms after completion or time-out so that any late progress or second
    // completion is recorded.
    while (!settle.hasExpired())
        QTest::qWait(10);
    return events;
}

void SetUpRow(VideoEngine& engine, int preset, const QString& source, double begin, double end)
{
    engine.SetOutputType(3);
    engine.SetiPodProfile(preset);
    engine.SetVideoSampleSize(24);
    engine.SetUseOverlay(false);
    // Clips are cleared first, so repeated calls on one engine set up a single row, with video and
    // audio taken from the same span of the source.
    engine.ClearClips();
    engine.AddVideoClip(source, begin, end, 0);
    engine.AddAudioClip(source, begin, end);
}

}  // namespace tevarro::test
