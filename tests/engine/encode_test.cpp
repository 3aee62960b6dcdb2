// Encodes by the real engine, read back by ffprobe and the ffmpeg program.
#include "engines/presets.h"
#include "engines/video/ffmpeg_video_engine.h"
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tevarro::test {
namespace {

constexpr double kFrame = 1001.0 / 30000.0;

double Number(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toVariant().toDouble();
}

// Noise over a moving pattern, pink noise for sound: about as hard to
// compress as real footage gets.
QString HardClip(double seconds)
{
    const QString d = QString::number(seconds);
    return MakeMedia(QStringLiteral("hard.mp4"),
                     {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30000/1001:duration=" + d
                          + ",noise=alls=30:allf=t+u",
                      "-f", "lavfi", "-i", "anoisesrc=color=pink:sample_rate=48000:amplitude=0.5:duration=" + d,
                      "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "20", "-pix_fmt", "yuv420p",
                      "-c:a", "aac"});
}

struct Level {
    int id;            // as ffprobe shows it
    double maxRate;    // bits per second
    double bufferBits;
};

struct VideoPacket {
    double time;  // decoding time, seconds
    double bits;
};

std::vector<VideoPacket> VideoPackets(const QString& file)
{
    const ToolRun run = RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "packet=dts_time,size", "-of", "csv=p=0", file});
    std::vector<VideoPacket> packets;
    for (const QByteArray& line : run.out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() >= 2)
            packets.push_back({fields[0].toDouble(), fields[1].toDouble() * 8});
    }
    return packets;
}

double AverageRate(const std::vector<VideoPacket>& packets)
{
    double bits = 0;
    for (const VideoPacket& p : packets)
        bits += p.bits;
    return packets.empty() ? 0.0 : bits / (packets.size() * kFrame);
}

// A leaky bucket that takes each picture at its decoding time and drains at
// `rate`: its fullest is the smallest decoder buffer, filled at `rate`, from
// which every picture can be taken on time.
double BufferNeeded(const std::vector<VideoPacket>& packets, double rate)
{
    double fill = 0, need = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i > 0)
            fill = std::max(0.0, fill - rate * (packets[i].time - packets[i - 1].time));
        fill += packets[i].bits;
        need = std::max(need, fill);
    }
    return need;
}

struct EsdsRates {
    double bufferBits;  // bufferSizeDB, in bits
    double maxRate;     // maxBitrate
};

// The decoder configuration of the MPEG-4 video sample entry, read from the
// file's boxes: moov/trak/mdia/minf/stbl/stsd/mp4v/esds.
std::optional<EsdsRates> VideoEsds(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = in.readAll();
    auto u32 = [&](qsizetype at) {
        return (quint32(quint8(data[at])) << 24) | (quint32(quint8(data[at + 1])) << 16)
               | (quint32(quint8(data[at + 2])) << 8) | quint32(quint8(data[at + 3]));
    };
    // Finds the child box `type` in [begin, end); returns its body's range.
    auto child = [&](qsizetype begin, qsizetype end, const char* type) -> std::pair<qsizetype, qsizetype> {
        while (begin + 8 <= end) {
            const qsizetype size = u32(begin);
            if (size < 8 || begin + size > end)
                break;
            if (data.mid(begin + 4, 4) == type)
                return {begin + 8, begin + size};
            begin += size;
        }
        return {-1, -1};
    };
    auto [moov, moovEnd] = child(0, data.size(), "moov");
    for (qsizetype at = moov; at >= 0 && at + 8 <= moovEnd; at += u32(at)) {
        if (u32(at) < 8)
            break;
        if (data.mid(at + 4, 4) != "trak")
            continue;
        std::pair<qsizetype, qsizetype> box{at + 8, at + u32(at)};
        for (const char* type : {"mdia", "minf", "stbl", "stsd"}) {
            box = child(box.first, box.second, type);
            if (box.first < 0)
                break;
        }
        if (box.first < 0)
            continue;
        box = child(box.first + 8, box.second, "mp4v");  // after version, flags, count
        if (box.first < 0)
            continue;
        box = child(box.first + 78, box.second, "esds");  // after the visual sample entry
        if (box.first < 0)
            return std::nullopt;
        qsizetype p = box.first + 4;  // version and flags
        auto descriptor = [&](int tag) {
            if (quint8(data[p++]) != tag)
                return false;
            while (quint8(data[p++]) & 0x80) {}  // expandable length
            return true;
        };
        if (!descriptor(0x03))
            return std::nullopt;
        p += 3;  // ES_ID, flags
        if (!descriptor(0x04))
            return std::nullopt;
        // objectTypeIndication, streamType, bufferSizeDB (24 bits), maxBitrate
        const double buffer = (u32(p + 1) & 0xFFFFFF) * 8.0;
        return EsdsRates{buffer, static_cast<double>(u32(p + 5))};
    }
    return std::nullopt;
}

// The time of the first picture that is mostly white, read by ffprobe.
double FlashTime(const QString& file)
{
    const ToolRun run = RunTool("ffprobe", {"-v", "error", "-f", "lavfi", "-i", "movie='" + file + "',signalstats",
                                            "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG",
                                            "-of", "csv=p=0"});
    for (const QByteArray& line : run.out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() >= 2 && fields[1].toDouble() > 128)
            return fields[0].toDouble();
    }
    return -1.0;
}

// The time of the first millisecond of sound louder than -20 dBFS.
double BeepTime(const QString& file)
{
    const ToolRun run = RunTool("ffprobe", {"-v", "error", "-f", "lavfi", "-i",
                                            "amovie='" + file + "',asetnsamples=n=48:p=0,astats=metadata=1:reset=1",
                                            "-show_entries", "frame=pts_time:frame_tags=lavfi.astats.Overall.Peak_level",
                                            "-of", "csv=p=0"});
    for (const QByteArray& line : run.out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        bool number = false;
        const double level = fields.size() >= 2 ? fields[1].toDouble(&number) : 0.0;
        if (number && level > -20)
            return fields[0].toDouble();
    }
    return -1.0;
}

class EncodeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Out(const QString& name) const { return dir_.filePath(name); }
    QStringList Files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

    // The contract of every encode that works: one OnComplete after
    // StartEncode returned, rising progress that ends at exactly the length.
    static void ExpectSucceeded(const EncodeEvents& e, double length)
    {
        EXPECT_FALSE(e.completedBeforeStartReturned);
        ASSERT_EQ(e.completes, 1);
        ASSERT_EQ(e.result.kind, EncodeResult::Kind::Succeeded) << e.result.message.toStdString();
        ASSERT_FALSE(e.positions.isEmpty());
        for (int i = 0; i < e.positions.size(); ++i) {
            EXPECT_GT(e.durations[i], 0.0);
            EXPECT_EQ(e.durations[i], e.durations.first());
            if (i > 0) {
                EXPECT_GE(e.positions[i], e.positions[i - 1]);
            }
        }
        EXPECT_EQ(e.positions.last(), e.durations.last());
        EXPECT_NEAR(e.durations.last(), length, 0.05);
        EXPECT_TRUE(e.lastEventWasComplete);
        EXPECT_FALSE(e.progressAfterComplete);
    }

    static void ExpectDecodesCleanly(const QString& file)
    {
        const ToolRun run = RunTool("ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }

    QTemporaryDir dir_;
    FfmpegVideoEngine engine_;
};

TEST_F(EncodeTest, EveryPresetWritesTheFormatItsLabelPromises)
{
    const QString source = HardClip(5.0);
    ASSERT_FALSE(source.isEmpty());
    std::vector<double> videoRates;
    for (int preset = 0; preset < kPresetCount; ++preset) {
        const Preset& row = kPresets[preset];
        SCOPED_TRACE(row.label);
        const QString out = Out(QStringLiteral("preset%1.mp4").arg(preset));
        SetUpRow(engine_, preset, source, 0.0, 5.0);
        ExpectSucceeded(RunEncode(engine_, out), 5.0);

        const QJsonObject probe = ProbeJson(out);
        const QJsonObject video = FirstStream(probe, "video");
        const QJsonObject audio = FirstStream(probe, "audio");
        const bool h264 = row.codec == VideoCodec::H264;
        EXPECT_EQ(video.value("codec_name").toString(), h264 ? "h264" : "mpeg4");
        EXPECT_EQ(video.value("profile").toString(), h264 ? "Constrained Baseline" : "Simple Profile");
        EXPECT_EQ(video.value("width").toInt(), 320);
        EXPECT_EQ(video.value("height").toInt(), 240);
        EXPECT_EQ(video.value("sample_aspect_ratio").toString(), "1:1");
        EXPECT_EQ(video.value("r_frame_rate").toString(), "30000/1001");
        EXPECT_EQ(video.value("avg_frame_rate").toString(), "30000/1001");
        EXPECT_EQ(video.value("has_b_frames").toInt(), 0);
        if (h264) {
            EXPECT_EQ(video.value("refs").toInt(), 1);
        }
        EXPECT_EQ(audio.value("codec_name").toString(), "aac");
        EXPECT_EQ(audio.value("profile").toString(), "LC");
        EXPECT_EQ(audio.value("sample_rate").toString(), "48000");
        EXPECT_EQ(audio.value("channels").toInt(), 2);
        EXPECT_NEAR(Number(audio, "bit_rate") / row.audioBitRate, 1.0, 0.25);
        const QJsonObject format = probe.value("format").toObject();
        EXPECT_NEAR(Number(format, "duration"), 5.0, kFrame);
        EXPECT_TRUE(format.value("tags").toObject().value("major_brand").toString().startsWith("M4V"));

        // The level: MPEG-4 Simple Profile level 3 up to 384 kb/s, 4a above;
        // H.264 level 1.3. The stream must fit that level's buffer when the
        // buffer is filled at the level's rate.
        const double label = QString(row.label).split('/').at(3).chopped(1).toDouble() * 1000;
        const Level level = h264 ? Level{13, 768'000, 2'000'000}
                            : label <= 384'000 ? Level{3, 384'000, 655'360}
                                               : Level{4, 4'000'000, 1'310'720};
        EXPECT_EQ(video.value("level").toInt(), level.id);
        const std::vector<VideoPacket> packets = VideoPackets(out);
        ASSERT_EQ(packets.size(), 150u);
        EXPECT_LE(BufferNeeded(packets, level.maxRate), level.bufferBits);
        // The average of a hard clip: -10 % to +5 % of the label, and never
        // above what the players take.
        const double average = AverageRate(packets);
        videoRates.push_back(average);
        EXPECT_GE(average, 0.90 * label);
        EXPECT_LE(average, std::min(1.05 * label, 768'000.0));
        EXPECT_LE(average, level.maxRate);
        // The header states the buffer model the stream was made for.
        if (!h264) {
            const std::optional<EsdsRates> esds = VideoEsds(out);
            ASSERT_TRUE(esds.has_value());
            EXPECT_GT(esds->bufferBits, 0);
            EXPECT_LE(esds->bufferBits, level.bufferBits);
            EXPECT_GE(esds->maxRate, average);
            EXPECT_LE(esds->maxRate, level.maxRate);
            EXPECT_LE(BufferNeeded(packets, esds->maxRate), esds->bufferBits);
        }
        ExpectDecodesCleanly(out);
    }
    EXPECT_EQ(Files().filter(".part").size(), 0);
    // Within each family a higher labelled rate gives a higher actual rate.
    for (int a = 0; a < kPresetCount; ++a) {
        for (int b = 0; b < kPresetCount; ++b) {
            if (kPresets[a].codec == kPresets[b].codec && kPresets[a].videoBitRate < kPresets[b].videoBitRate) {
                EXPECT_LT(videoRates[a], videoRates[b]) << kPresets[a].label << " / " << kPresets[b].label;
            }
        }
    }
}

TEST_F(EncodeTest, AnyFrameRateBecomesAConstant2997)
{
    const std::vector<std::pair<const char*, QString>> cases = {
        {"25 fps", Clip16x9(2.0)},
        {"60 fps", MakeMedia("rate60.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=60:duration=2",
                                             "-c:v", "libx264", "-preset", "ultrafast"})},
        {"variable: 30 fps, then 10 fps", MakeMedia("vfr.mp4", {"-f", "lavfi", "-i",
             "testsrc2=size=320x180:rate=30:duration=3,select='lt(n\\,30)+not(mod(n\\,3))'",
             "-vsync", "vfr", "-c:v", "libx264", "-preset", "ultrafast"})},
    };
    int index = 0;
    for (const auto& [label, source] : cases) {
        SCOPED_TRACE(label);
        ASSERT_FALSE(source.isEmpty());
        const double length = engine_.GetMediaDuration(source);
        const QString out = Out(QString("rate%1.mp4").arg(index++));
        SetUpRow(engine_, 9, source, 0.0, 100.0);  // the stretch is cut at the end
        ExpectSucceeded(RunEncode(engine_, out), length);
        const QJsonObject video = FirstStream(ProbeJson(out), "video");
        EXPECT_EQ(video.value("r_frame_rate").toString(), "30000/1001");
        EXPECT_EQ(video.value("avg_frame_rate").toString(), "30000/1001");
        EXPECT_NEAR(Number(video, "nb_frames"), std::round(length / kFrame), 1.0);
    }
}

TEST_F(EncodeTest, TrimmedStretchStartsOnTimeWithSoundAndPictureTogether)
{
    // Black and silent for 1 s, then white with a tone.
    const QString source = BlackThenWhite(1.0, 4.0);
    ASSERT_FALSE(source.isEmpty());
    const QString out = Out("trim.mp4");
    SetUpRow(engine_, 4, source, 0.5, 2.5);
    ExpectSucceeded(RunEncode(engine_, out), 2.0);

    const QJsonObject probe = ProbeJson(out);
    EXPECT_NEAR(Number(probe.value("format").toObject(), "duration"), 2.0, kFrame);
    const QJsonObject video = FirstStream(probe, "video");
    const QJsonObject audio = FirstStream(probe, "audio");
    EXPECT_NEAR(Number(video, "duration"), 2.0, kFrame);
    EXPECT_NEAR(Number(audio, "duration"), 2.0, kFrame);
    EXPECT_NEAR(Number(video, "start_time"), Number(audio, "start_time"), kFrame);

    // The change from black to white and from silence to the tone both
    // happen half a second into the output.
    auto centre = [&](double t) {
        const QByteArray gray = GrayFrame(out, t, 320, 240);
        return gray.isEmpty() ? -1 : static_cast<unsigned char>(gray[120 * 320 + 160]);
    };
    EXPECT_LT(centre(0.0), 40);
    EXPECT_LT(centre(0.4), 40);
    EXPECT_GT(centre(0.6), 200);
    EXPECT_LT(SoundLevel(out, 0.05, 0.35), 0.002);
    EXPECT_GT(SoundLevel(out, 0.6, 0.3), 0.03);
}

TEST_F(EncodeTest, SoundAndPictureStayTogetherAfterABeginMarkInMpegStreams)
{
    // A white flash and a beep start together at 4 s; AC-3 sound, whose
    // 32 ms frames show any frame's worth of slip.
    const QString graph = "color=black:size=320x240:rate=25:duration=6,"
                          "drawbox=color=white:t=fill:enable='between(t,4,4.2)'";
    const QString beep = "aevalsrc='if(between(t,4,4.2),0.5*sin(2*PI*1000*t),0)':s=48000:d=6";
    // MPEG-PS, where the first sound frames after a seek can carry the
    // next frame's time, at begin marks that land at different places
    // between key frames; and MPEG-TS.
    const std::vector<std::pair<QString, double>> cases = {
        {"vob", 2.5}, {"vob", 3.0}, {"vob", 3.5}, {"mpegts", 3.5}};
    for (const auto& [container, begin] : cases) {
        const QString source = MakeMedia("flash." + container,
                                         {"-f", "lavfi", "-i", graph, "-f", "lavfi", "-i", beep, "-ac", "2",
                                          "-c:v", "mpeg2video", "-b:v", "2M", "-c:a", "ac3", "-f", container});
        ASSERT_FALSE(source.isEmpty());
        SCOPED_TRACE(QString("%1 from %2 s").arg(container).arg(begin).toStdString());
        const QString out = Out(QString("flash-%1-%2.mp4").arg(container).arg(begin));
        SetUpRow(engine_, 4, source, begin, begin + 2.0);
        ExpectSucceeded(RunEncode(engine_, out), 2.0);
        // The picture changes at output frames only: the flash shows from
        // the first one not before it (as muxed, the source's picture comes
        // a few milliseconds after its sound).
        const double flash = FlashTime(out);
        EXPECT_GE(flash, 4.0 - begin - 0.002);
        EXPECT_LT(flash, 4.0 - begin + kFrame + 0.010);
        // The sound keeps its own time: a slip of one sound frame shows.
        EXPECT_NEAR(BeepTime(out), 4.0 - begin, 0.010);
    }
}

TEST_F(EncodeTest, PictureKeepsItsShapeUprightWithBlackBars)
{
    enum Bars { Letterbox, Pillarbox };
    struct Case {
        const char* label;
        QString source;
        Bars bars;
    };
    const QString white = "color=white:rate=25:duration=2:size=";
    // Stored landscape with its left half black, marked the way phones mark
    // portrait video (shown turned a quarter clockwise): upright, it is
    // portrait with the black half on top.
    const QString stored = MakeMedia("halfblack.mp4", {"-f", "lavfi", "-i",
        "color=white:rate=25:duration=2:size=320x180,drawbox=x=0:y=0:w=160:h=180:color=black:t=fill",
        "-c:v", "libx264", "-preset", "ultrafast"});
    const QString rotated = MakeMedia("rotated.mp4", {"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=270"});
    {
        // ffmpeg's own player logic agrees on what upright is.
        const QByteArray upright = GrayFrame(rotated, 1.0, 180, 320);
        ASSERT_EQ(upright.size(), 180 * 320);
        ASSERT_LT(static_cast<unsigned char>(upright[50 * 180 + 90]), 30);
        ASSERT_GT(static_cast<unsigned char>(upright[270 * 180 + 90]), 200);
    }
    const std::vector<Case> cases = {
        {"16:9, square pixels", MakeMedia("white169.mp4", {"-f", "lavfi", "-i", white + "640x360",
             "-c:v", "libx264", "-preset", "ultrafast"}), Letterbox},
        {"16:9 stored as 480x360 with 4:3 pixels", MakeMedia("anamorphic.mp4", {"-f", "lavfi", "-i",
             white + "480x360", "-vf", "setsar=4/3", "-c:v", "libx264", "-preset", "ultrafast"}), Letterbox},
        {"portrait phone video (rotation metadata)", rotated, Pillarbox},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.source.isEmpty());
        const QString out = Out(QString("shape%1.mp4").arg(&c - cases.data()));
        SetUpRow(engine_, 6, c.source, 0.0, 2.0);
        ExpectSucceeded(RunEncode(engine_, out), 2.0);
        const QByteArray gray = GrayFrame(out, 1.0, 320, 240);
        ASSERT_EQ(gray.size(), 320 * 240);
        auto at = [&](int x, int y) { return static_cast<unsigned char>(gray[y * 320 + x]); };
        if (c.bars == Letterbox) {
            // 320x180 centred: 30 black rows above and below.
            for (int x : {5, 160, 314}) {
                EXPECT_LT(at(x, 10), 30) << x;
                EXPECT_LT(at(x, 229), 30) << x;
                EXPECT_GT(at(x, 120), 200) << x;
            }
        } else {
            // 136x240 centred: black columns left and right; black half on top.
            for (int y : {10, 120, 229}) {
                EXPECT_LT(at(10, y), 30) << y;
                EXPECT_LT(at(309, y), 30) << y;
            }
            EXPECT_LT(at(160, 50), 30);
            EXPECT_GT(at(160, 190), 200);
            EXPECT_GT(at(100, 190), 200);
            EXPECT_GT(at(219, 190), 200);
        }
    }
}

TEST_F(EncodeTest, InterlacedSourceComesOutProgressive)
{
    // 50 fields a second woven into 25 interlaced frames of the output's own
    // height, so no vertical scaling can hide the combing.
    const QString source = MakeMedia("interlaced.mp4", {"-f", "lavfi", "-i",
        "testsrc2=size=320x240:rate=50:duration=2,tinterlace=mode=interleave_top,setfield=tff",
        "-c:v", "libx264", "-preset", "ultrafast", "-flags", "+ildct+ilme", "-x264opts", "tff=1"});
    ASSERT_FALSE(source.isEmpty());
    auto combedFrames = [](const QString& file) {
        const ToolRun run = RunTool("ffmpeg", {"-v", "info", "-i", file, "-vf", "idet", "-an", "-f", "null", "-"});
        const QString log = QString::fromUtf8(run.err);
        const qsizetype at = log.lastIndexOf("Multi frame detection:");
        const QStringList words = log.mid(at).simplified().split(' ');
        // "Multi frame detection: TFF: a BFF: b Progressive: c Undetermined: d"
        return std::pair(words.value(4).toInt() + words.value(6).toInt(), words.value(8).toInt());
    };
    const auto [sourceCombed, sourceProgressive] = combedFrames(source);
    ASSERT_GT(sourceCombed, sourceProgressive);  // the source really is interlaced

    const QString out = Out("deinterlaced.mp4");
    SetUpRow(engine_, 4, source, 0.0, 2.0);
    ExpectSucceeded(RunEncode(engine_, out), 2.0);
    const auto [combed, progressive] = combedFrames(out);
    // A few repeated frames (25 to 29.97 fps) can still look combed to idet.
    EXPECT_GT(progressive, 4 * combed);
}

TEST_F(EncodeTest, SoundOfAnyLayoutBecomesStereo48kAndSilenceIsAdded)
{
    struct Case {
        const char* label;
        QString source;
        bool audible;
    };
    const QString picture = "testsrc2=size=320x240:rate=25:duration=2";
    const std::vector<Case> cases = {
        {"mono 22.05 kHz", MakeMedia("mono.mkv", {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=22050:duration=2", "-c:v", "mpeg4", "-c:a", "pcm_s16le"}), true},
        {"5.1 at 48 kHz", MakeMedia("surround.mkv", {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000:duration=2", "-af", "pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0",
             "-c:v", "mpeg4", "-c:a", "ac3"}), true},
        {"no sound at all", MakeMedia("mute.mp4", {"-f", "lavfi", "-i", picture, "-c:v", "libx264",
             "-preset", "ultrafast"}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.source.isEmpty());
        const QString out = Out(QString("sound%1.mp4").arg(&c - cases.data()));
        SetUpRow(engine_, 1, c.source, 0.0, 2.0);
        ExpectSucceeded(RunEncode(engine_, out), 2.0);
        const QJsonObject audio = FirstStream(ProbeJson(out), "audio");
        EXPECT_EQ(audio.value("codec_name").toString(), "aac");
        EXPECT_EQ(audio.value("sample_rate").toString(), "48000");
        EXPECT_EQ(audio.value("channels").toInt(), 2);
        EXPECT_NEAR(Number(audio, "duration"), 2.0, kFrame);
        const double level = SoundLevel(out, 0.2, 1.5);
        if (c.audible)
            EXPECT_GT(level, 0.02);
        else
            EXPECT_EQ(level, 0.0);
    }
}

TEST_F(EncodeTest, CompletionReachesAHandlerWaitingInsideTheLastReport)
{
    // The window shows its completion hint from the report at 100 % and
    // waits there, in a local event loop, until OnComplete closes it.
    SetUpRow(engine_, 4, Clip16x9(2.0), 0.0, 2.0);
    bool completedInside = false;
    QObject context;
    QObject::connect(&engine_, &VideoEngine::OnProcessing, &context, [&](double pos, double length) {
        if (pos < length)
            return;
        QEventLoop hint;
        QObject::connect(&engine_, &VideoEngine::OnComplete, &hint, [&] {
            completedInside = true;
            hint.quit();
        });
        QTimer::singleShot(10000, &hint, &QEventLoop::quit);
        hint.exec();
    });
    const EncodeEvents e = RunEncode(engine_, Out("hint.mp4"));
    EXPECT_TRUE(completedInside);
    EXPECT_EQ(e.completes, 1);
}

TEST_F(EncodeTest, StopLeavesNoFilesAndNothingArrivesAfterwards)
{
    const QString source = Clip16x9(20.0);
    ASSERT_FALSE(source.isEmpty());
    SetUpRow(engine_, 9, source, 0.0, 20.0);
    QSignalSpy progress(&engine_, &VideoEngine::OnProcessing);
    QSignalSpy complete(&engine_, &VideoEngine::OnComplete);
    engine_.StartEncode(Out("stopped.mp4"));
    ASSERT_TRUE(progress.wait(20000));
    engine_.StopEncode();
    EXPECT_EQ(engine_.LastEncodeResult().kind, EncodeResult::Kind::Stopped);
    EXPECT_TRUE(Files().isEmpty()) << Files().join(' ').toStdString();

    const qsizetype reports = progress.size();
    QTest::qWait(1000);
    EXPECT_EQ(progress.size(), reports);
    EXPECT_EQ(complete.size(), 0);
    engine_.StopEncode();  // again, with nothing running
    EXPECT_EQ(engine_.LastEncodeResult().kind, EncodeResult::Kind::Stopped);

    // The engine is usable again, and the new encode's events are its own.
    SetUpRow(engine_, 4, Clip16x9(2.0), 0.0, 2.0);
    ExpectSucceeded(RunEncode(engine_, Out("after.mp4")), 2.0);
}

TEST_F(EncodeTest, FailuresReportOnceWithAReasonAndLeaveNoFiles)
{
    const QString source = Clip16x9(2.0);
    ASSERT_FALSE(source.isEmpty());
    QFile blocker(Out("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        const char* label;
        QString source;
        double begin;
        double end;
        QString output;
        bool clips = true;
    };
    const std::vector<Case> cases = {
        {"reversed stretch", source, 1.5, 0.5, Out("reversed.mp4")},
        {"empty stretch", source, 1.0, 1.0, Out("empty.mp4")},
        {"stretch after the end of the source", source, 10.0, 12.0, Out("late.mp4")},
        {"source that vanished", Out("gone.mp4"), 0.0, 2.0, Out("gone-out.mp4")},
        {"output folder that cannot be written", source, 0.0, 2.0, Out("not-a-folder/out.mp4")},
        {"no clips at all", source, 0.0, 2.0, Out("noclips.mp4"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUpRow(engine_, 4, c.source, c.begin, c.end);
        if (!c.clips)
            engine_.ClearClips();
        const EncodeEvents e = RunEncode(engine_, c.output);
        EXPECT_FALSE(e.completedBeforeStartReturned);
        EXPECT_EQ(e.completes, 1);
        EXPECT_EQ(e.result.kind, EncodeResult::Kind::Failed);
        EXPECT_FALSE(e.result.message.isEmpty());
        EXPECT_EQ(engine_.LastEncodeResult().message, e.result.message);
        EXPECT_EQ(Files(), QStringList{"not-a-folder"});
    }
}

TEST_F(EncodeTest, AnOutputThatAppearsDuringTheEncodeIsNeverReplaced)
{
    const QString source = Clip16x9(6.0);
    ASSERT_FALSE(source.isEmpty());
    const QString out = Out("taken.mp4");
    SetUpRow(engine_, 9, source, 0.0, 6.0);
    QSignalSpy progress(&engine_, &VideoEngine::OnProcessing);
    QSignalSpy complete(&engine_, &VideoEngine::OnComplete);
    engine_.StartEncode(out);
    ASSERT_TRUE(progress.wait(20000));
    {
        QFile other(out);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("someone else's file");
    }
    ASSERT_TRUE(complete.wait(60000));
    EXPECT_EQ(engine_.LastEncodeResult().kind, EncodeResult::Kind::Failed);
    QFile other(out);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("someone else's file"));
    EXPECT_EQ(Files(), QStringList{"taken.mp4"});
}

TEST_F(EncodeTest, SomeoneElsesPartFileIsLeftAlone)
{
    const QString source = Clip16x9(2.0);
    ASSERT_FALSE(source.isEmpty());
    const QString out = Out("clip.mp4");
    {
        QFile download(out + ".part");  // e.g. a browser's download in progress
        ASSERT_TRUE(download.open(QIODevice::WriteOnly));
        download.write("half a download");
    }
    SetUpRow(engine_, 4, source, 0.0, 2.0);
    ExpectSucceeded(RunEncode(engine_, out), 2.0);
    QFile download(out + ".part");
    ASSERT_TRUE(download.open(QIODevice::ReadOnly));
    EXPECT_EQ(download.readAll(), QByteArray("half a download"));
    EXPECT_EQ(Files(), (QStringList{"clip.mp4", "clip.mp4.part"}));
}

TEST_F(EncodeTest, AStopAfterTheLastReportDropsTheCompletion)
{
    const QString source = Clip16x9(2.0);
    ASSERT_FALSE(source.isEmpty());
    SetUpRow(engine_, 4, source, 0.0, 2.0);
    int completes = 0;
    QObject::connect(&engine_, &VideoEngine::OnComplete, [&] { ++completes; });
    QObject::connect(&engine_, &VideoEngine::OnProcessing, [&](double position, double duration) {
        if (position == duration)
            engine_.StopEncode();
    });
    QSignalSpy progress(&engine_, &VideoEngine::OnProcessing);
    engine_.StartEncode(Out("late.mp4"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && (progress.isEmpty() || progress.last()[0] != progress.last()[1]))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(300);
    EXPECT_EQ(completes, 0);
}

TEST_F(EncodeTest, TrimmingAStreamWithoutIndexStartsOnItsOwnPicture)
{
    // MPEG-TS, key frames 3 s apart: a stretch starting between them still
    // begins with the picture at its start, and one starting just after a
    // key frame still converts.
    const QString source = MakeMedia("keys3s.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=8",
                                                   "-f", "lavfi", "-i", "sine=duration=8", "-c:v", "libx264",
                                                   "-g", "75", "-keyint_min", "75", "-sc_threshold", "0",
                                                   "-c:a", "aac", "-f", "mpegts"});
    ASSERT_FALSE(source.isEmpty());
    for (const double begin : {1.3, 3.1}) {
        const QString out = Out(QStringLiteral("ts%1.mp4").arg(begin));
        SetUpRow(engine_, 4, source, begin, begin + 2.0);
        ExpectSucceeded(RunEncode(engine_, out), 2.0);
        const QJsonObject probe = ProbeJson(out);
        EXPECT_NEAR(Number(probe.value("format").toObject(), "duration"), 2.0, 2 * kFrame) << begin;
    }
}

TEST_F(EncodeTest, TheTitleGivenIsTheOutputsTitleTag)
{
    const QString source = Clip16x9(2.0);
    ASSERT_FALSE(source.isEmpty());
    struct Case {
        int preset;
        QString title;  // empty: no title tag at all
    };
    const Case cases[] = {
        {4, QStringLiteral("Beach holiday 2019")},
        {9, QStringLiteral("Été à Zürich – 東京の夜 🎬")},
        {4, QString()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const QString out = Out(QStringLiteral("titled%1.mp4").arg(n++));
        SetUpRow(engine_, c.preset, source, 0.0, 2.0);
        engine_.SetTitle(c.title);
        ExpectSucceeded(RunEncode(engine_, out), 2.0);
        const ToolRun run = RunTool("ffprobe", {"-v", "error", "-show_entries", "format_tags=title",
                                                "-of", "default=noprint_wrappers=1:nokey=1", out});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(QString::fromUtf8(run.out).trimmed(), c.title);
    }
}

}  // namespace
}  // namespace tevarro::test
