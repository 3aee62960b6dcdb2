// Which source picture each output frame shows, and where an output ends:
// sources with numbered pictures, cut-short files, joined recordings and
// headers that lie, converted by the real engine and read back by ffmpeg.
#include "engines/video/ffmpeg_video_engine.h"
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace tevarro::test {
namespace {

constexpr int kBits = 8;       // frame numbers up to 255
constexpr int kBlock = 40;     // pixels per bit, at 320x240 in and out

double Number(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toVariant().toDouble();
}

// A 320x240 clip whose picture k shows k as a row of black and white blocks,
// lowest bit on the left.
QString NumberedClip(const QString& name, const QString& rate, const QStringList& codec)
{
    const QString graph = "color=gray:size=320x240:rate=" + rate
                          + ":duration=2,format=yuv420p,geq=lum='if(bitand(floor(N/pow(2\\,floor(X/"
                          + QString::number(kBlock) + ")))\\,1)\\,235\\,16)':cb=128:cr=128";
    return MakeMedia(name, QStringList{"-f", "lavfi", "-i", graph} + codec);
}

// The number drawn in every picture of `file`, in order.
QVector<int> PictureNumbers(const QString& file)
{
    const ToolRun run = RunTool("ffmpeg", {"-v", "error", "-i", file, "-an", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    constexpr int kSize = 320 * 240;
    QVector<int> numbers;
    for (qsizetype at = 0; at + kSize <= run.out.size(); at += kSize) {
        const auto* row = reinterpret_cast<const unsigned char*>(run.out.constData() + at + 120 * 320);
        int n = 0;
        for (int bit = 0; bit < kBits; ++bit) {
            if (row[kBlock / 2 + bit * kBlock] > 128)
                n |= 1 << bit;
        }
        numbers.append(n);
    }
    return numbers;
}

class SourceTimingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(out_.isValid() && media_.isValid()); }
    QString Out(const QString& name) const { return out_.filePath(name); }
    QStringList OutFiles() const { return QDir(out_.path()).entryList(QDir::Files | QDir::Hidden); }

    // A copy of `source` that the test may damage.
    QString Copy(const QString& source, const QString& name) const
    {
        const QString copy = media_.filePath(name);
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(source, copy));
        return copy;
    }

    QTemporaryDir out_;
    QTemporaryDir media_;
    FfmpegVideoEngine engine_;
};

TEST_F(SourceTimingTest, EachOutputFrameShowsThePictureOnScreenAtItsTime)
{
    struct Case {
        const char* label;
        QString source;
        int rateNum;
        int rateDen;
    };
    const QStringList h264{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};
    const std::vector<Case> cases = {
        // B-frames that no other picture refers to: half of them are never shown.
        {"59.94 fps MP4 with B-frames", NumberedClip("n5994.mp4", "60000/1001", h264), 60000, 1001},
        {"59.94 fps MKV, timestamps rounded to milliseconds", NumberedClip("n5994.mkv", "60000/1001", h264), 60000, 1001},
        {"50 fps", NumberedClip("n50.mkv", "50", h264), 50, 1},
        {"23.976 fps", NumberedClip("n23976.mp4", "24000/1001", h264), 24000, 1001},
        // Pictures due a tenth of a millisecond after an output frame wait for the next.
        {"31 fps", NumberedClip("n31.mp4", "31", h264), 31, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.source.isEmpty());
        const QVector<int> source = PictureNumbers(c.source);
        ASSERT_GT(source.size(), 40);
        for (int k = 0; k < source.size(); ++k)
            ASSERT_EQ(source[k], k) << "the source's own numbering";

        const QString out = Out(QStringLiteral("%1.mp4").arg(&c - cases.data()));
        SetUpRow(engine_, 9, c.source, 0.0, 2.0);
        const EncodeEvents e = RunEncode(engine_, out);
        ASSERT_EQ(e.result.kind, EncodeResult::Kind::Succeeded) << e.result.message.toStdString();
        const QVector<int> shown = PictureNumbers(out);
        ASSERT_NEAR(shown.size(), 60, 1);
        // Output frame n, at n * 1001/30000 s, shows the latest picture not
        // later than that: number floor(n * 1001/30000 * rate), exactly.
        for (int n = 0; n < shown.size(); ++n) {
            const int64_t expected = int64_t(n) * 1001 * c.rateNum / (int64_t(30000) * c.rateDen);
            EXPECT_EQ(shown[n], expected) << "output frame " << n;
        }
    }
}

TEST_F(SourceTimingTest, ASourceCutShortFailsSayingWhereItEndsAndLeavesNothing)
{
    const QString mkv = MakeMedia("whole12.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=12",
                                                  "-f", "lavfi", "-i", "sine=duration=12", "-c:v", "libx264",
                                                  "-preset", "ultrafast", "-c:a", "aac"});
    ASSERT_FALSE(mkv.isEmpty());
    {   // An incomplete download: its header still gives the whole length.
        const QString download = Copy(mkv, "download.mkv");
        QFile file(download);
        ASSERT_TRUE(file.resize(file.size() / 3));
        EXPECT_NEAR(engine_.GetMediaDuration(download), 12.0, 0.1);
        SetUpRow(engine_, 9, download, 0.0, 12.0);
        const EncodeEvents e = RunEncode(engine_, Out("download.mp4"));
        EXPECT_EQ(e.completes, 1);
        EXPECT_EQ(e.result.kind, EncodeResult::Kind::Failed);
        EXPECT_TRUE(e.result.message.contains(QRegularExpression("ends at [3-5]\\.\\d s of 12\\.0 s")))
            << e.result.message.toStdString();
        EXPECT_TRUE(e.result.message.contains("incomplete")) << e.result.message.toStdString();
        EXPECT_TRUE(OutFiles().isEmpty()) << OutFiles().join(' ').toStdString();
    }
    {   // A stretch that ends within a second of the file's end is whole.
        SetUpRow(engine_, 9, mkv, 10.0, 13.0);
        const EncodeEvents e = RunEncode(engine_, Out("tail.mp4"));
        ASSERT_EQ(e.result.kind, EncodeResult::Kind::Succeeded) << e.result.message.toStdString();
        EXPECT_NEAR(Number(ProbeJson(Out("tail.mp4")).value("format").toObject(), "duration"), 2.0, 0.1);
        QFile::remove(Out("tail.mp4"));
    }
    {   // A file cut while it is being converted.
        const QString source = Copy(Clip16x9(20.0), "shrinking.mp4");
        SetUpRow(engine_, 9, source, 0.0, 20.0);
        QSignalSpy progress(&engine_, &VideoEngine::OnProcessing);
        QSignalSpy complete(&engine_, &VideoEngine::OnComplete);
        engine_.StartEncode(Out("shrinking.mp4"));
        ASSERT_TRUE(progress.wait(20000));
        QFile file(source);
        ASSERT_TRUE(file.resize(file.size() / 3));
        ASSERT_TRUE(complete.wait(60000));
        const EncodeResult result = engine_.LastEncodeResult();
        EXPECT_EQ(result.kind, EncodeResult::Kind::Failed);
        EXPECT_TRUE(result.message.contains(QRegularExpression("ends at \\d+\\.\\d s of 20\\.0 s; it may be incomplete")))
            << result.message.toStdString();
        EXPECT_TRUE(OutFiles().isEmpty()) << OutFiles().join(' ').toStdString();
    }
}

// An MKV's header length, rewritten (an 8-byte float of milliseconds).
bool SetMkvLength(const QString& file, double seconds)
{
    QFile mkv(file);
    if (!mkv.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = mkv.readAll();
    const qsizetype at = bytes.indexOf(QByteArray("\x44\x89\x88", 3));
    if (at < 0)
        return false;
    const double milliseconds = seconds * 1000.0;
    quint64 bits;
    static_assert(sizeof bits == sizeof milliseconds);
    std::memcpy(&bits, &milliseconds, sizeof bits);
    qToBigEndian(bits, bytes.data() + at + 3);
    return mkv.seek(0) && mkv.write(bytes) == bytes.size();
}

TEST_F(SourceTimingTest, LengthsComeFromTheContentWhenTheHeaderCannotBeTrue)
{
    // Two 4 s recordings glued together, the second's clock behind the
    // first's: black, then white.
    auto part = [](const char* name, const char* colour, const char* offset) {
        return MakeMedia(name, {"-f", "lavfi", "-i", QStringLiteral("color=%1:size=320x240:rate=25:duration=4").arg(colour),
                                "-f", "lavfi", "-i", "sine=duration=4", "-c:v", "libx264", "-preset", "ultrafast",
                                "-c:a", "aac", "-output_ts_offset", offset, "-f", "mpegts"});
    };
    const QString first = part("first.ts", "black", "1000");
    const QString second = part("second.ts", "white", "10");
    ASSERT_FALSE(first.isEmpty() || second.isEmpty());
    const QString joined = media_.filePath("joined.ts");
    {
        QFile a(first), b(second), out(joined);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(a.readAll() + b.readAll());
    }
    const QString lying = Copy(MakeMedia("short.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3",
                                                       "-c:v", "libx264", "-preset", "ultrafast"}),
                               "lying.mkv");
    ASSERT_TRUE(SetMkvLength(lying, 1'000'000.0));

    struct Case {
        const char* label;
        QString source;
        double content;
    };
    for (const Case& c : {Case{"joined recordings, the clock going back", joined, 8.0},
                          Case{"a header of a million seconds", lying, 3.0}}) {
        SCOPED_TRACE(c.label);
        const double length = engine_.GetMediaDuration(c.source);
        EXPECT_NEAR(length, c.content, 0.2);
        const QString out = Out(QFileInfo(c.source).completeBaseName() + ".mp4");
        // A stretch to the header's end is cut at the content's.
        SetUpRow(engine_, 9, c.source, 0.0, std::max(length, 1'000'000.0));
        const EncodeEvents e = RunEncode(engine_, out);
        ASSERT_EQ(e.result.kind, EncodeResult::Kind::Succeeded) << e.result.message.toStdString();
        const QJsonObject probe = ProbeJson(out);
        EXPECT_NEAR(Number(probe.value("format").toObject(), "duration"), c.content, 0.2);
        EXPECT_NEAR(Number(FirstStream(probe, "audio"), "duration"), c.content, 0.2);
        if (c.source == joined) {
            // The second recording plays after the first.
            const QByteArray early = GrayFrame(out, 2.0, 320, 240);
            const QByteArray late = GrayFrame(out, 6.0, 320, 240);
            ASSERT_FALSE(early.isEmpty() || late.isEmpty());
            EXPECT_LT(static_cast<unsigned char>(early[120 * 320 + 160]), 40);
            EXPECT_GT(static_cast<unsigned char>(late[120 * 320 + 160]), 200);
        }
    }
}

TEST_F(SourceTimingTest, AnEditListStartingBetweenKeyFramesConvertsFromItsFirstPicture)
{
    // One key frame only; the copy starts half a second in, so its edit list skips
    // the pictures that lead up to its first one.
    const QString whole = NumberedClip("onegop.mp4", "25",
                                       {"-c:v", "libx264", "-preset", "ultrafast", "-g", "250", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(whole.isEmpty());
    const QString cut = MakeMedia("midgop.mp4", {"-ss", "0.5", "-i", whole, "-c", "copy"});
    ASSERT_FALSE(cut.isEmpty());
    const QVector<int> source = PictureNumbers(cut);
    ASSERT_FALSE(source.isEmpty());
    ASSERT_GT(source.first(), 10);  // ffmpeg starts it mid-GOP too

    const double length = engine_.GetMediaDuration(cut);
    EXPECT_NEAR(length, 1.5, 0.1);
    SetUpRow(engine_, 4, cut, 0.0, length);
    const EncodeEvents e = RunEncode(engine_, Out("midgop.mp4"));
    ASSERT_EQ(e.result.kind, EncodeResult::Kind::Succeeded) << e.result.message.toStdString();
    const QVector<int> shown = PictureNumbers(Out("midgop.mp4"));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first(), source.first());
}

}  // namespace
}  // namespace tevarro::test
