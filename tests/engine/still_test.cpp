// SaveFrameImage: the thumbnail a player shows beside each video. It comes
// into place with its video, never alone and never over anything.
#include "engines/video/ffmpeg_video_engine.h"
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

namespace tevarro::test {
namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Mean gray level of the thumbnail's centre, decoded by ffmpeg.
int CentreGray(const QString& jpeg)
{
    const QByteArray gray = GrayFrame(jpeg, 0.0, 160, 120);
    return gray.isEmpty() ? -1 : static_cast<unsigned char>(gray[60 * 160 + 80]);
}

class StillImage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Out(const QString& name) const { return dir_.filePath(name); }
    QStringList Files() const
    {
        QStringList files = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        return files;
    }
    // The thumbnail of `source` at `time` under `name`.THM, with a short
    // video `name`.mp4 that carries it into place.
    EncodeResult ThumbnailWithVideo(const QString& source, double time, const QString& name)
    {
        SetUpRow(engine_, 4, source, 0.0, 0.5);
        EXPECT_TRUE(engine_.SaveFrameImage(source, time, Out(name + ".THM"), 160, 120, 1));
        EXPECT_FALSE(QFile::exists(Out(name + ".THM")));  // not before its video
        return RunEncode(engine_, Out(name + ".mp4")).result;
    }

    QTemporaryDir dir_;
    FfmpegVideoEngine engine_;
};

TEST_F(StillImage, SmallBaselineJpegOfTheRequestedFrameBesideItsVideo)
{
    const QString busy = Clip16x9(2.0);
    ASSERT_EQ(ThumbnailWithVideo(busy, 0.0, "clip").kind, EncodeResult::Kind::Succeeded);
    EXPECT_EQ(Files(), (QStringList{"clip.THM", "clip.mp4"}));

    const QString thumb = Out("clip.THM");
    const QByteArray bytes = ReadAll(thumb);
    ASSERT_GE(bytes.size(), 4);
    EXPECT_LT(bytes.size(), 16 * 1024);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    // A JFIF segment right after the start: version 1.01 or 1.02, square
    // pixels (an aspect ratio of 1:1, or equal densities).
    ASSERT_GE(bytes.size(), 20);
    EXPECT_EQ(bytes.mid(2, 2), QByteArray("\xFF\xE0"));
    EXPECT_EQ(bytes.mid(6, 5), QByteArray("JFIF", 5));
    EXPECT_EQ(bytes[11], 1);
    EXPECT_TRUE(bytes[12] == 1 || bytes[12] == 2) << int(bytes[12]);
    EXPECT_EQ(bytes.mid(14, 2), bytes.mid(16, 2));  // x and y density
    EXPECT_TRUE(bytes.contains("\xFF\xC0"));   // baseline frame header
    EXPECT_FALSE(bytes.contains("\xFF\xC2"));  // and no progressive one
    const QJsonObject picture = FirstStream(ProbeJson(thumb), "video");
    EXPECT_EQ(picture.value("codec_name").toString(), "mjpeg");
    EXPECT_EQ(picture.value("width").toInt(), 160);
    EXPECT_EQ(picture.value("height").toInt(), 120);

    // The time picks the frame: black before 1 s, white after.
    const QString blackWhite = BlackThenWhite(1.0, 3.0);
    ASSERT_EQ(ThumbnailWithVideo(blackWhite, 0.0, "black").kind, EncodeResult::Kind::Succeeded);
    EXPECT_LT(CentreGray(Out("black.THM")), 40);
    ASSERT_EQ(ThumbnailWithVideo(blackWhite, 2.0, "white").kind, EncodeResult::Kind::Succeeded);
    EXPECT_GT(CentreGray(Out("white.THM")), 200);

    // A thumbnail name someone else holds is never replaced, and the video
    // does not stay without its thumbnail.
    {
        QFile theirs(Out("taken.THM"));
        ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
        theirs.write("their picture");
    }
    SetUpRow(engine_, 4, blackWhite, 0.0, 0.5);
    EXPECT_TRUE(engine_.SaveFrameImage(blackWhite, 2.0, Out("taken.THM"), 160, 120, 1));
    EXPECT_EQ(RunEncode(engine_, Out("taken.mp4")).result.kind, EncodeResult::Kind::Failed);
    EXPECT_EQ(ReadAll(Out("taken.THM")), QByteArray("their picture"));
    EXPECT_EQ(Files(), (QStringList{"black.THM", "black.mp4", "clip.THM", "clip.mp4", "taken.THM",
                                    "white.THM", "white.mp4"}));
}

TEST_F(StillImage, UnreadableSourcesGiveFalseAndTheirEncodeFailsWithTheReason)
{
    QFile text(Out("notes.avi"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a video\n");
    text.close();
    const QString tone = MakeMedia("tone.m4a", {"-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "aac"});
    const QString good = Clip16x9(2.0);
    for (const QString& source : {Out("notes.avi"), Out("missing.mp4"), tone}) {
        SCOPED_TRACE(source.toStdString());
        SetUpRow(engine_, 4, good, 0.0, 0.5);
        EXPECT_FALSE(engine_.SaveFrameImage(source, 0.0, Out("out.THM"), 160, 120, 1));
        const EncodeResult result = RunEncode(engine_, Out("out.mp4")).result;
        EXPECT_EQ(result.kind, EncodeResult::Kind::Failed);
        EXPECT_TRUE(result.message.startsWith("cannot make the thumbnail: ")) << result.message.toStdString();
        EXPECT_EQ(Files(), QStringList{"notes.avi"});
    }
    SetUpRow(engine_, 4, good, 0.0, 0.5);
    EXPECT_FALSE(engine_.SaveFrameImage(good, 0.0, Out("no-folder/out.THM"), 160, 120, 1));
}

}  // namespace
}  // namespace tevarro::test
