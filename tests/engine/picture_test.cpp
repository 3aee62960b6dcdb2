// Colours and shape of the picture as a 320x240 player shows it. Outputs are
// decoded by the ffmpeg program the way such a player decodes them (BT.601,
// limited range for video, full range for the JPEG still) and compared bar by
// bar with the source decoded by its own tags.
#include "engines/video/ffmpeg_video_engine.h"
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>

namespace tevarro::test {
namespace {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// 100% white, 75% white and the six 75% colours, a dark grey, black.
constexpr std::array<Rgb, 10> kBars{{{255, 255, 255}, {191, 191, 191}, {191, 191, 0}, {0, 191, 191},
                                     {0, 191, 0}, {191, 0, 191}, {191, 0, 0}, {0, 0, 191},
                                     {64, 64, 64}, {0, 0, 0}}};
constexpr int kH264Preset = 10;
constexpr int kMpeg4Preset = 5;

// A lavfi graph of the bars side by side, RGB, 2 s at 25 fps.
QString Bars(int width, int height)
{
    const int bar = width / static_cast<int>(kBars.size());
    QString graph;
    QString inputs;
    for (size_t i = 0; i < kBars.size(); ++i) {
        graph += QStringLiteral("color=c=0x%1%2%3:size=%4x%5:rate=25:duration=2,format=rgb24[c%6];")
                     .arg(kBars[i].r, 2, 16, QLatin1Char('0'))
                     .arg(kBars[i].g, 2, 16, QLatin1Char('0'))
                     .arg(kBars[i].b, 2, 16, QLatin1Char('0'))
                     .arg(bar)
                     .arg(height)
                     .arg(i);
        inputs += QStringLiteral("[c%1]").arg(i);
    }
    return graph + inputs + QStringLiteral("hstack=inputs=%1").arg(kBars.size());
}

// Bars turned into a 10-bit BT.2020 HDR signal (PQ or HLG, SDR white at
// 100 cd/m2), as a phone records it.
QStringList HdrBars(const QString& transfer)
{
    return {"-f", "lavfi", "-i", Bars(1280, 720), "-vf",
            "zscale=tin=709:pin=709:min=gbr:rin=pc:t=linear:p=709:m=gbr:r=pc:npl=100,format=gbrpf32le,"
            "zscale=p=2020,format=gbrpf32le,zscale=t=" + transfer + ":m=2020_ncl:r=tv:npl=100,"
            "format=yuv420p10le",
            "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:crf=4",
            "-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace", "bt2020nc",
            "-color_range", "tv"};
}

QStringList H264(const QString& bars, const QString& matrix, bool tagged)
{
    QStringList args{"-f", "lavfi", "-i", bars, "-vf",
                     "scale=out_color_matrix=" + matrix + ":out_range=tv,format=yuv420p",
                     "-c:v", "libx264", "-preset", "ultrafast", "-crf", "6"};
    if (tagged) {
        const QString tag = matrix == "bt709" ? "bt709" : "smpte170m";
        args += {"-colorspace", tag, "-color_primaries", tag, "-color_trc", tag, "-color_range", "tv"};
    }
    return args;
}

// One picture decoded by ffmpeg through `filter` as packed RGB, or empty.
QByteArray DecodeRgb(const QString& file, const QString& filter, int width, int height)
{
    const QStringList seek = file.endsWith(".THM") ? QStringList() : QStringList{"-ss", "1"};
    const ToolRun run = RunTool("ffmpeg", QStringList{"-v", "error"} + seek + QStringList{"-i", file,
                                "-frames:v", "1", "-vf", filter, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return run.out.size() == qsizetype(width) * height * 3 ? run.out : QByteArray();
}

// The mean colour of a 5x5 patch at the middle of each bar, the bars
// spanning [left, left + width) on row y.
std::array<Rgb, kBars.size()> SampleBars(const std::function<Rgb(int, int)>& pixel, int left, int width,
                                         int y)
{
    std::array<Rgb, kBars.size()> bars;
    for (size_t i = 0; i < kBars.size(); ++i) {
        const int x = left + static_cast<int>((i + 0.5) * width / kBars.size());
        Rgb sum;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const Rgb p = pixel(x + dx, y + dy);
                sum.r += p.r;
                sum.g += p.g;
                sum.b += p.b;
            }
        }
        bars[i] = {(sum.r + 12) / 25, (sum.g + 12) / 25, (sum.b + 12) / 25};
    }
    return bars;
}

std::array<Rgb, kBars.size()> SampleRaw(const QByteArray& rgb, int frameWidth, int left, int width,
                                        int y)
{
    return SampleBars([&](int x, int row) {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.constData()) + (row * frameWidth + x) * 3;
        return Rgb{p[0], p[1], p[2]};
    }, left, width, y);
}

int Distance(const Rgb& a, const Rgb& b)
{
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

std::string Show(const Rgb& c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

struct ColourCase {
    const char* name;
    QString file;
    // How the source's own tags say to decode it, scaled to 320 wide; empty
    // for HDR, whose reference is the SDR bars it was made from.
    QString ownDecode;
    int rows;       // picture rows at 320 wide
    int tolerance;  // levels of 255
    int preset = kH264Preset;  // both codecs must carry their colour tags
};

void ExpectBars(const char* what, const std::array<Rgb, kBars.size()>& got,
                const std::array<Rgb, kBars.size()>& want, const ColourCase& c, bool hdr)
{
    for (size_t i = 0; i < kBars.size(); ++i) {
        // HDR: 100% white is a highlight rolled off below peak white; it
        // must stay the brightest bar.
        if (hdr && i == 0) {
            EXPECT_GT(got[0].g, got[1].g + 15) << what << " white " << Show(got[0]);
            continue;
        }
        EXPECT_LE(Distance(got[i], want[i]), c.tolerance)
            << what << " bar " << i << ": " << Show(got[i]) << " instead of " << Show(want[i]);
    }
}

TEST(Picture, ColoursMatchTheSourceInVideoStillAndPreview)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hd = Bars(1280, 720);
    const QString sd = Bars(640, 480);
    // BT.709 said by the MP4 track alone, the H.264 stream silent.
    const QString sd709 = MakeMedia("barssd709.mp4", H264(sd, "bt709", false));
    const QString sd709Track = MakeMedia("barssd709track.mp4", {"-i", sd709, "-c", "copy", "-movflags",
        "+write_colr", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
    const ColourCase cases[] = {
        {"HD BT.709", MakeMedia("bars709.mp4", H264(hd, "bt709", true)),
         "scale=320:180:in_color_matrix=bt709:in_range=tv", 180, 6},
        {"HD untagged", MakeMedia("barshd.mp4", H264(hd, "bt709", false)),
         "scale=320:180:in_color_matrix=bt709:in_range=tv", 180, 6, kMpeg4Preset},
        {"SD untagged", MakeMedia("barssd.mp4", H264(sd, "bt601", false)),
         "scale=320:240:in_color_matrix=bt601:in_range=tv", 240, 6},
        {"SD BT.709 by the track", sd709Track, "scale=320:240:in_color_matrix=bt709:in_range=tv", 240, 6},
        {"full-range MJPEG", MakeMedia("barsfull.avi", {"-f", "lavfi", "-i", sd, "-vf",
             "scale=out_color_matrix=bt601:out_range=pc,format=yuvj420p", "-c:v", "mjpeg", "-q:v", "2"}),
         "scale=320:240:in_color_matrix=bt601:in_range=pc", 240, 6, kMpeg4Preset},
        {"HLG 10-bit", MakeMedia("barshlg.mp4", HdrBars("arib-std-b67")), "", 180, 20},
        {"PQ 10-bit", MakeMedia("barspq.mp4", HdrBars("smpte2084")), "", 180, 20},
    };
    FfmpegVideoEngine engine;
    int index = 0;
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.isEmpty());
        const bool hdr = c.ownDecode.isEmpty();
        std::array<Rgb, kBars.size()> want;
        if (hdr) {
            std::copy(kBars.begin(), kBars.end(), want.begin());
        } else {
            const QByteArray source = DecodeRgb(c.file, c.ownDecode, 320, c.rows);
            ASSERT_FALSE(source.isEmpty());
            want = SampleRaw(source, 320, 0, 320, c.rows / 2);
        }

        // The video: BT.601 limited range, and tagged so.
        const QString out = dir.filePath(QStringLiteral("out%1.mp4").arg(index));
        SetUpRow(engine, c.preset, c.file, 0.0, 2.0);
        // The still comes into place with its video.
        const QString still = dir.filePath(QStringLiteral("out%1.THM").arg(index));
        ASSERT_TRUE(engine.SaveFrameImage(c.file, 1.0, still, 160, 120, 1));
        const EncodeEvents events = RunEncode(engine, out);
        ASSERT_EQ(events.result.kind, EncodeResult::Kind::Succeeded) << events.result.message.toStdString();
        const QJsonObject video = FirstStream(ProbeJson(out), "video");
        EXPECT_EQ(video.value("color_space").toString(), "smpte170m");
        EXPECT_EQ(video.value("color_primaries").toString(), "smpte170m");
        EXPECT_EQ(video.value("color_transfer").toString(), "smpte170m");
        EXPECT_EQ(video.value("color_range").toString(), "tv");
        const QByteArray decoded = DecodeRgb(out, "scale=in_color_matrix=bt601:in_range=tv", 320, 240);
        ASSERT_FALSE(decoded.isEmpty());
        ExpectBars("video", SampleRaw(decoded, 320, 0, 320, 120), want, c, hdr);

        // The still: JFIF, full-range BT.601.
        const QByteArray jpeg = DecodeRgb(still, "scale=in_color_matrix=bt601:in_range=pc", 160, 120);
        ASSERT_FALSE(jpeg.isEmpty());
        ExpectBars("still", SampleRaw(jpeg, 160, 0, 160, 60), want, c, hdr);

        // The preview on screen: the same colours.
        engine.SetVideoSampleSize(24);
        engine.SetAspectRatio(false);
        engine.ClearClips();
        engine.AddVideoClip(c.file, 0.5, 2.0, 0);
        QSignalSpy frames(&engine, &VideoEngine::OnPreviewFrame);
        ASSERT_TRUE(engine.PreviewPlay());
        ASSERT_TRUE(frames.wait(5000));
        engine.PreviewStop();
        const QImage image = frames.first().first().value<QImage>();
        ASSERT_FALSE(image.isNull());
        ExpectBars("preview", SampleBars([&](int x, int y) {
            const QRgb p = image.pixel(x, y);
            return Rgb{qRed(p), qGreen(p), qBlue(p)};
        }, 0, image.width(), image.height() / 2), want, c, hdr);
        ++index;
    }
}

// A 3GP whose H.263 stream says 12:11 pixels while its track says square:
// players follow the track, and so does the output.
TEST(Picture, TheContainersSampleAspectWins)
{
    const QString h263 = MakeMedia("cif1211.3gp", {"-f", "lavfi", "-i",
        "testsrc2=size=176x144:rate=15:duration=2", "-vf", "setsar=12/11", "-c:v", "h263"});
    ASSERT_FALSE(h263.isEmpty());
    const QString square = MakeMedia("cifsquare.3gp", {"-i", h263, "-c", "copy", "-aspect", "11:9"});
    ASSERT_FALSE(square.isEmpty());
    ASSERT_EQ(FirstStream(ProbeJson(square), "video").value("sample_aspect_ratio").toString(), "1:1");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FfmpegVideoEngine engine;
    const QString out = dir.filePath("square.mp4");
    SetUpRow(engine, kH264Preset, square, 0.0, 2.0);
    ASSERT_EQ(RunEncode(engine, out).result.kind, EncodeResult::Kind::Succeeded);
    // 11:9 inside 4:3: a 294x240 picture between bars of 13 columns; at
    // 12:11 the picture would fill the frame.
    const QByteArray row = RunTool("ffmpeg", {"-v", "error", "-ss", "1", "-i", out, "-frames:v", "1", "-vf",
                                              "crop=w=320:h=2:x=0:y=120", "-f", "rawvideo", "-pix_fmt",
                                              "gray", "-"}).out;
    ASSERT_EQ(row.size(), 640);
    int black = 0;
    while (black < 160 && static_cast<unsigned char>(row[black]) < 24)
        ++black;
    EXPECT_GE(black, 10);
    EXPECT_LE(black, 16);
}

}  // namespace
}  // namespace tevarro::test
