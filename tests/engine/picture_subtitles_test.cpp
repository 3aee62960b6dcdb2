// Picture subtitles (DVD and Blu-ray PGS from discs, DVB from TV recordings)
// burned into the output: films with a subtitle track of boxes, made at test
// time, converted by tevarro-convert. Where and when the output differs from
// the same film converted without them tells where the subtitle went and
// when it showed.
#include "engines/video/subtitle_stream.h"
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace tevarro::test {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Both films show a box twice, over [0.5, 2.5) and [3, 5.5) seconds.
struct Showing {
    double start;
    double end;
};
constexpr Showing kShowings[] = {{0.5, 2.5}, {3.0, 5.5}};

// A box on the subtitle canvas: white, with a black rim 2 pixels wide. With
// a `gap`, two boxes (two lines of text) one above the other, that many
// clear rows apart.
struct CanvasBox {
    int canvasWidth;
    int canvasHeight;
    int x;
    int y;
    int width;
    int height;
    int gap = 0;
    int LineHeight() const { return gap ? (height - gap) / 2 : height; }
    // Palette index of the pixel at (px, py): 0 clear, 1 inside, 2 on the rim.
    int IndexAt(int px, int py) const
    {
        const int line = LineHeight();
        if (py >= line && py < height - line)
            return 0;
        const int ly = py < line ? py : py - (height - line);
        return px < 2 || ly < 2 || px >= width - 2 || ly >= line - 2 ? 2 : 1;
    }
};
constexpr CanvasBox kDvdBox{720, 480, 260, 400, 200, 40};
constexpr CanvasBox kPgsBox{1280, 720, 440, 600, 400, 60};
constexpr CanvasBox kDvbBox{720, 576, 260, 480, 200, 40};
// Two lines of a 1080-line disc, 40 rows each: under 7 rows on a 180-line
// picture if only scaled with it.
constexpr CanvasBox kBlurayLines{1920, 1080, 660, 900, 600, 110, 30};

QString CachePath(const QString& name)
{
    const QString folder = QStringLiteral(TEVARRO_MEDIA_CACHE);
    QDir().mkpath(folder);
    return folder + "/" + name;
}

// Moves the file at `temporary` into the media cache under a name that
// tells its content, so films made from it are remade when it changes.
QString KeepByContent(const QString& temporary, const QString& stem, const QString& suffix)
{
    QFile file(temporary);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString tag = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex().left(10));
    file.close();
    const QString path = CachePath(stem + "-" + tag + "." + suffix);
    QFile::remove(path);
    return QFile::rename(temporary, path) ? path : QString();
}

// A Matroska file holding only a subtitle stream of `box`, made with
// FFmpeg's own encoder for `id` (DVD or DVB subtitles); `damaged`: every
// packet is noise after its first two bytes. Empty on failure.
QString BitmapSubtitles(AVCodecID id, const CanvasBox& box, bool damaged = false)
{
    const QString temporary = CachePath(QStringLiteral("bitmap-boxes.tmp%1.mkv").arg(QCoreApplication::applicationPid()));
    const QByteArray file = QFile::encodeName(temporary);
    const AVCodec* codec = avcodec_find_encoder(id);
    AVCodecContext* encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFormatContext* format = nullptr;
    bool ok = encoder != nullptr;
    if (ok) {
        encoder->width = box.canvasWidth;
        encoder->height = box.canvasHeight;
        encoder->time_base = AVRational{1, 1000};
        ok = avcodec_open2(encoder, codec, nullptr) >= 0
             && avformat_alloc_output_context2(&format, nullptr, "matroska", file.constData()) >= 0;
    }
    AVStream* stream = ok ? avformat_new_stream(format, nullptr) : nullptr;
    ok = stream && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0
         && avio_open(&format->pb, file.constData(), AVIO_FLAG_WRITE) >= 0;
    if (ok) {
        stream->time_base = AVRational{1, 1000};
        ok = avformat_write_header(format, nullptr) >= 0;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(box.width) * box.height);
    for (int y = 0; y < box.height; ++y) {
        for (int x = 0; x < box.width; ++x)
            pixels[static_cast<size_t>(y) * box.width + x] = static_cast<uint8_t>(box.IndexAt(x, y));
    }
    uint32_t palette[256] = {0x00000000, 0xffffffff, 0xff000000};
    // DVD subtitles carry their length; DVB ones are taken away by an empty
    // subtitle, as broadcasters send them.
    struct Packet {
        double at;
        double length;  // 0: the empty one
    };
    std::vector<Packet> packets;
    for (const Showing& showing : kShowings) {
        packets.push_back({showing.start, showing.end - showing.start});
        if (id == AV_CODEC_ID_DVB_SUBTITLE)
            packets.push_back({showing.end, 0.0});
    }
    for (const Packet& p : packets) {
        if (!ok)
            break;
        AVSubtitleRect rect{};
        AVSubtitleRect* rects[] = {&rect};
        rect.type = SUBTITLE_BITMAP;
        rect.x = box.x;
        rect.y = box.y;
        rect.w = box.width;
        rect.h = box.height;
        rect.nb_colors = 3;
        rect.data[0] = pixels.data();
        rect.linesize[0] = box.width;
        rect.data[1] = reinterpret_cast<uint8_t*>(palette);
        AVSubtitle subtitle{};
        subtitle.num_rects = p.length > 0.0 ? 1 : 0;
        subtitle.rects = rects;
        subtitle.end_display_time = static_cast<uint32_t>(p.length * 1000);
        std::vector<uint8_t> buffer(1 << 16);
        const int size = avcodec_encode_subtitle(encoder, buffer.data(), static_cast<int>(buffer.size()), &subtitle);
        AVPacket* packet = size > 0 ? av_packet_alloc() : nullptr;
        ok = packet && av_new_packet(packet, size) >= 0;
        if (damaged && size > 2)
            std::memset(buffer.data() + 2, 0xA5, static_cast<size_t>(size - 2));
        if (ok) {
            std::memcpy(packet->data, buffer.data(), static_cast<size_t>(size));
            packet->pts = packet->dts = static_cast<int64_t>(p.at * 1000);
            packet->duration = static_cast<int64_t>(p.length * 1000);
            ok = av_interleaved_write_frame(format, packet) >= 0;
        }
        av_packet_free(&packet);
    }
    ok = ok && av_write_trailer(format) >= 0;
    if (format)
        avio_closep(&format->pb);
    avformat_free_context(format);
    avcodec_free_context(&encoder);
    if (!ok) {
        QFile::remove(temporary);
        return {};
    }
    return KeepByContent(temporary, QString::fromLatin1(avcodec_get_name(id)), QStringLiteral("mkv"));
}

void Put16(QByteArray* out, int value) { out->append(char(value >> 8)).append(char(value & 0xff)); }
void Put32(QByteArray* out, uint32_t value)
{
    Put16(out, int(value >> 16));
    Put16(out, int(value & 0xffff));
}

// One segment of a PGS stream as a .sup file stores it.
void Segment(QByteArray* out, double seconds, int type, const QByteArray& payload)
{
    out->append("PG");
    Put32(out, static_cast<uint32_t>(seconds * 90000));  // presentation time
    Put32(out, 0);                                        // decoding time
    out->append(char(type));
    Put16(out, static_cast<int>(payload.size()));
    out->append(payload);
}

// `count` pixels of palette entry `index`, run-length coded as PGS codes them.
void Run(QByteArray* line, int count, int index)
{
    if (count < 3 && index != 0) {
        line->append(QByteArray(count, char(index)));
        return;
    }
    line->append('\0');
    line->append(char(0xC0 | (count >> 8))).append(char(count & 0xff));
    line->append(char(index));
}

// A display set showing `box` (`show`), or clearing the screen.
void DisplaySet(QByteArray* out, const CanvasBox& box, double seconds, int number, bool show)
{
    QByteArray composition;
    Put16(&composition, box.canvasWidth);
    Put16(&composition, box.canvasHeight);
    composition.append(char(0x10));  // frame rate code
    Put16(&composition, number);
    composition.append(char(show ? 0x80 : 0x00));  // epoch start, or a normal case
    composition.append('\0').append('\0');         // no palette update; palette 0
    composition.append(char(show ? 1 : 0));        // objects shown
    if (show) {
        Put16(&composition, 0);  // object 0
        composition.append('\0').append('\0');  // window 0, not cropped
        Put16(&composition, box.x);
        Put16(&composition, box.y);
    }
    Segment(out, seconds, 0x16, composition);

    QByteArray window("\x01\x00", 2);
    Put16(&window, box.x);
    Put16(&window, box.y);
    Put16(&window, box.width);
    Put16(&window, box.height);
    Segment(out, seconds, 0x17, window);

    if (show) {
        // Entries as index, Y, Cr, Cb, alpha: clear, white, black.
        const QByteArray palette("\x00\x00" "\x00\x10\x80\x80\x00" "\x01\xEB\x80\x80\xFF" "\x02\x10\x80\x80\xFF", 17);
        Segment(out, seconds, 0x14, palette);
        QByteArray rle;
        for (int y = 0; y < box.height; ++y) {
            for (int x = 0; x < box.width;) {
                const int index = box.IndexAt(x, y);
                int count = 1;
                while (x + count < box.width && box.IndexAt(x + count, y) == index)
                    ++count;
                Run(&rle, count, index);
                x += count;
            }
            rle.append('\0').append('\0');  // end of line
        }
        QByteArray object;
        Put16(&object, 0);                // object 0
        object.append('\0');              // version
        object.append(char(0xC0));        // first and last fragment
        const int length = static_cast<int>(rle.size()) + 4;
        object.append(char(length >> 16));
        Put16(&object, length & 0xffff);
        Put16(&object, box.width);
        Put16(&object, box.height);
        object.append(rle);
        Segment(out, seconds, 0x15, object);
    }
    Segment(out, seconds, 0x80, {});
}

// A Blu-ray subtitle stream (.sup) of `box`: each showing begun by one
// display set and ended by an empty one, as discs do.
QString PgsSubtitles(const CanvasBox& box)
{
    QByteArray sup;
    int number = 0;
    for (const Showing& showing : kShowings) {
        DisplaySet(&sup, box, showing.start, number++, true);
        DisplaySet(&sup, box, showing.end, number++, false);
    }
    const QString temporary = CachePath(QStringLiteral("pgs-boxes.tmp%1.sup").arg(QCoreApplication::applicationPid()));
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly) || file.write(sup) != sup.size())
        return {};
    file.close();
    return KeepByContent(temporary, QStringLiteral("pgs-boxes"), QStringLiteral("sup"));
}

// A grey film the size of the subtitle canvas, with `subtitles` as its
// default subtitle track, in Matroska.
QString Film(const QString& name, const CanvasBox& box, const QString& subtitles)
{
    if (subtitles.isEmpty())
        return {};
    const QString size = QStringLiteral("%1x%2").arg(box.canvasWidth).arg(box.canvasHeight);
    // -copyts: the subtitles keep their times (ffmpeg would start them at 0).
    return MakeMedia(name, {"-copyts", "-f", "lavfi", "-i", "color=c=gray:size=" + size + ":rate=25:duration=6", "-i",
                            subtitles, "-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:s",
                            "copy", "-disposition:s:0", "default"});
}

// Converts `film` with `options`; the output, or empty on failure. `note`
// gets the NOTE line's text, if any.
QString Convert(const QString& film, const QTemporaryDir& dir, const QString& outName, const QStringList& options,
                QString* note)
{
    const QString folder = dir.filePath(outName);
    const ToolRun run = RunTool(QStringLiteral(TEVARRO_CONVERT_PATH),
                                QStringList(options) << "-o" << folder << film, 120000);
    const QString out = QString::fromUtf8(run.out);
    note->clear();
    for (const QString& line : out.split('\n')) {
        if (line.startsWith("NOTE "))
            *note = line.mid(line.indexOf(": ") + 2);
    }
    if (run.exitCode != 0 || !out.contains("OK ")) {
        ADD_FAILURE() << out.toStdString() << run.err.toStdString();
        return {};
    }
    return folder + "/" + QFileInfo(film).completeBaseName() + ".mp4";
}

Difference Differing(const QByteArray& a, const QByteArray& b) { return DifferingBox(a, b, kWidth, kHeight); }

// The film converted without subtitles and with the options `burn`, in
// `dir`; a name is empty when its conversion failed. `note`: the second's.
struct Outputs {
    QString plain;
    QString burned;
    bool Made() const { return !plain.isEmpty() && !burned.isEmpty(); }
};
Outputs ConvertBoth(const QString& film, const QTemporaryDir& dir, const QStringList& burn, QString* note)
{
    Outputs outputs;
    outputs.plain = Convert(film, dir, "plain", {"--subtitles", "none"}, note);
    outputs.burned = Convert(film, dir, "burned", burn, note);
    return outputs;
}

struct PictureCase {
    const char* name;
    QString film;
    CanvasBox box;
};

TEST(PictureSubtitles, ShownAtTheirPlaceAndTimeScaledWithThePicture)
{
    const std::vector<PictureCase> cases = {
        {"DVD", Film(QStringLiteral("dvd-film.mkv"), kDvdBox, BitmapSubtitles(AV_CODEC_ID_DVD_SUBTITLE, kDvdBox)),
         kDvdBox},
        {"DVB in a TV recording",
         Film(QStringLiteral("dvb-film.ts"), kDvbBox, BitmapSubtitles(AV_CODEC_ID_DVB_SUBTITLE, kDvbBox)), kDvbBox},
        {"Blu-ray PGS", Film(QStringLiteral("pgs-film.mkv"), kPgsBox, PgsSubtitles(kPgsBox)), kPgsBox},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.film.isEmpty());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QString note;
        // Chosen by number: an MPEG-TS flags no track as the default.
        const Outputs out = ConvertBoth(c.film, dir, {"--subtitles", "1"}, &note);
        ASSERT_TRUE(out.Made());
        const QString& plain = out.plain;
        const QString& burned = out.burned;
        EXPECT_TRUE(note.isEmpty()) << note.toStdString();

        // The canvas fills the picture, which the bars centre in the frame.
        const double scale = std::min(double(kWidth) / c.box.canvasWidth, double(kHeight) / c.box.canvasHeight);
        const double pictureLeft = (kWidth - c.box.canvasWidth * scale) / 2;
        const double pictureTop = (kHeight - c.box.canvasHeight * scale) / 2;
        const struct {
            double seconds;
            bool shown;
        } moments[] = {{1.0, true}, {2.8, false}, {4.0, true}, {5.8, false}};
        for (const auto& moment : moments) {
            SCOPED_TRACE(moment.seconds);
            const Difference box = Differing(GrayFrame(plain, moment.seconds, kWidth, kHeight),
                                         GrayFrame(burned, moment.seconds, kWidth, kHeight));
            if (!moment.shown) {
                EXPECT_EQ(box.top, -1);
                continue;
            }
            EXPECT_NEAR(box.top, pictureTop + c.box.y * scale, 2.0);
            EXPECT_NEAR(box.Height(), c.box.height * scale, 2.0);
            EXPECT_NEAR(box.left, pictureLeft + c.box.x * scale, 2.0);
            EXPECT_NEAR(box.right, pictureLeft + (c.box.x + c.box.width) * scale, 2.0);
        }

        // Cut at 1 s, inside the first showing: it shows from the first frame.
        const QString cut = Convert(c.film, dir, "cut", {"--subtitles", "1", "--begin", "1", "--end", "5"}, &note);
        ASSERT_FALSE(cut.isEmpty());
        const Difference first = Differing(GrayFrame(plain, 1.0, kWidth, kHeight), GrayFrame(cut, 0.0, kWidth, kHeight));
        EXPECT_NEAR(first.Height(), c.box.height * scale, 2.0);
    }
}

TEST(PictureSubtitles, SubtitlesThatDoNotDecodeAreSaidMissing)
{
    const QString film = Film(QStringLiteral("dvd-film-damaged.mkv"), kDvdBox, BitmapSubtitles(AV_CODEC_ID_DVD_SUBTITLE, kDvdBox, true));
    ASSERT_FALSE(film.isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString note;
    const Outputs out = ConvertBoth(film, dir, {}, &note);
    ASSERT_TRUE(out.Made());
    const QString& plain = out.plain;
    const QString& burned = out.burned;
    EXPECT_EQ(note, "converted without subtitles: the subtitles cannot be decoded");
    for (double seconds : {1.0, 4.0}) {
        EXPECT_EQ(Differing(GrayFrame(plain, seconds, kWidth, kHeight), GrayFrame(burned, seconds, kWidth, kHeight)).top,
                  -1);
    }
}

// The lines of a 1080-line disc are grown to be read on the player, all of
// the subtitle alike: the same two lines, each as tall as the smallest a
// line may be, still centred where the disc puts them and ending at the
// same row.
TEST(PictureSubtitles, LinesTooSmallToReadGrowFromTheirPlace)
{
    const CanvasBox& box = kBlurayLines;
    const QString film = Film(QStringLiteral("bluray-lines.mkv"), box, PgsSubtitles(box));
    ASSERT_FALSE(film.isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString note;
    const Outputs out = ConvertBoth(film, dir, {}, &note);
    ASSERT_TRUE(out.Made());
    const QString& plain = out.plain;
    const QString& burned = out.burned;
    const QByteArray a = GrayFrame(plain, 1.0, kWidth, kHeight);
    const QByteArray b = GrayFrame(burned, 1.0, kWidth, kHeight);

    // The runs of rows that differ: one per line.
    std::vector<int> lines;
    int run = 0;
    for (int y = 0; y < kHeight; ++y) {
        const bool differs = DifferingBox(a.mid(y * kWidth, kWidth), b.mid(y * kWidth, kWidth), kWidth, 1).top >= 0;
        if (differs)
            ++run;
        if ((!differs || y == kHeight - 1) && run > 0) {
            lines.push_back(run);
            run = 0;
        }
    }
    ASSERT_EQ(lines.size(), 2u);
    for (int height : lines)
        EXPECT_GE(height, media::kSmallestLinePixels - 1);
    const double scale = double(kWidth) / box.canvasWidth;  // a 16:9 picture 180 lines tall
    const double pictureTop = (kHeight - box.canvasHeight * scale) / 2;
    const Difference whole = Differing(a, b);
    EXPECT_NEAR(whole.bottom, pictureTop + (box.y + box.height) * scale, 2.0);
    EXPECT_NEAR((whole.left + whole.right) / 2.0, (box.x + box.width / 2.0) * scale, 2.0);
}

}  // namespace
}  // namespace tevarro::test
