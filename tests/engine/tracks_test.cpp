// Sound and subtitle tracks, burned-in subtitles and chapters, through
// tevarro-convert: a film in two languages with subtitle tracks, subtitle
// files beside it and chapters, made at test time. The sound is told by its
// tone, the subtitles by where the picture differs from one without them.
#include "engines/video/tracks.h"
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QTemporaryDir>

#include <cmath>
#include <iostream>

namespace tevarro::test {
namespace {

// Every output picture is read back as 320x240 gray at these sizes, so GrayFrame and DifferingRows
// must be given the same pair for rows to line up.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// A 16:9 source in 320x240: the picture fills rows 30 to 209.
constexpr int kPictureTop = 30;
// The 640x360 film scaled into 320 columns is 320 * 9 / 16 = 180 rows high, centred: (240 - 180) /
// 2 = 30, so rows 30 to 30 + 180 - 1 = 209 hold picture and the rest is border.
constexpr int kPictureBottom = 209;
// Each film sound track is a pure tone, so ToneFrequency can tell which track an output carries;
// the two tones are far apart compared with the 20 Hz tolerance used.
constexpr double kJapaneseTone = 440.0;
constexpr double kEnglishTone = 1000.0;

// One cue from 0.5 s to 5.5 s, so pictures read at 2.0 s fall inside it; the same text also serves
// as the subtitle file beside the film and, byte for byte, as the source of the UTF-16 case.
const char* const kSrt = "1\n00:00:00,500 --> 00:00:05,500\nHello there\n\n";
// PlayResX/PlayResY match the film's 640x360, and the style's alignment 8 puts the line at top
// centre; the scaling case replaces the exact text "PlayResX: 640\nPlayResY: 360", so that line
// must stay as written.
const char* const kAss =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\n"
    "Style: Top,DejaVu Sans,40,&H0000FFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,8,10,10,"
    "20,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.50,0:00:05.50,Top,,0,0,0,,Bonjour\n";
// Three chapters in milliseconds covering the six seconds; the trim test expects them clipped and
// shifted by the begin mark.
const char* const kChapters =
    ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=One\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Two\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=6000\ntitle=Three\n";

// A file of the media cache with `content`, written whole under a temporary
// name first (test processes run side by side).
QString CacheFile(const QString& name, const QByteArray& content)
{
    // TEVARRO_MEDIA_CACHE is a build definition naming the folder shared by all test processes.
    const QString folder = QStringLiteral(TEVARRO_MEDIA_CACHE);
    QDir().mkpath(folder);
    const QString path = folder + "/" + name;
    // Adding the process id keeps two processes writing the same name from writing into one file;
    // the rename then puts a finished file in place.
    const QString temporary = path + QStringLiteral(".tmp%1").arg(QCoreApplication::applicationPid());
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    file.close();
    // QFile::rename does not replace an existing file, so the old copy is removed first.
    QFile::remove(path);
    QFile::rename(temporary, path);
    return path;
}

// Six seconds of grey at 640x360, Japanese sound (440 Hz, flagged default)
// and English sound (1000 Hz), English SRT subtitles (bottom) and French ASS
// subtitles (top, yellow), three chapters of two seconds. `srtFlags` and
// `assFlags`: the tracks' dispositions ("0", "default", "forced").
QString Film(const QString& srtFlags, const QString& assFlags)
{
    const QString srt = CacheFile("tracks.srt", kSrt);
    const QString ass = CacheFile("tracks.ass", kAss);
    const QString chapters = CacheFile("tracks-chapters.txt", kChapters);
    // Input order fixes the indices: 0 picture, 1 Japanese tone, 2 English tone, 3 SRT, 4 ASS, 5
    // the metadata file that -map_chapters takes chapters from; a disposition of "0" clears every
    // flag.
    return MakeMedia("film.mkv",
                     {"-f", "lavfi", "-i", "color=c=gray:size=640x360:rate=25:duration=6",
                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6",
                      "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=6",
                      "-i", srt, "-i", ass, "-i", chapters,
                      "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-map_chapters", "5",
                      "-metadata:s:a:0", "language=jpn", "-metadata:s:a:1", "language=eng",
                      "-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=fre",
                      "-metadata:s:s:1", "title=Français",
                      "-disposition:a:0", "default", "-disposition:a:1", "0",
                      "-disposition:s:0", srtFlags, "-disposition:s:1", assFlags,
                      "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                      "-c:s:0", "srt", "-c:s:1", "ass"});
}

// Runs the built tevarro-convert program at TEVARRO_CONVERT_PATH; callers read its stdout lines
// and exit code.
ToolRun Convert(const QStringList& args)
{
    return RunTool(QStringLiteral(TEVARRO_CONVERT_PATH), args, 120000);
}

// The tone's frequency from its zero crossings, over a second from `from`.
double ToneFrequency(const QString& file, double from)
{
    // One second from `from`, mixed to mono 16-bit samples at 48 kHz and written to stdout, so the
    // count of samples gives the time span.
    const ToolRun run = RunTool(QStringLiteral("ffmpeg"),
                                {"-v", "error", "-ss", QString::number(from), "-t", "1", "-i", file, "-vn",
                                 "-f", "s16le", "-ac", "1", "-ar", "48000", "-"});
    const auto* samples = reinterpret_cast<const qint16*>(run.out.constData());
    // Two bytes per sample; an odd trailing byte is ignored.
    const qsizetype n = run.out.size() / 2;
    int crossings = 0;
    for (qsizetype i = 1; i < n; ++i) {
        // A sign change between neighbours is one crossing; a sine crosses zero twice per cycle.
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    }
    // Cycles over seconds: a second of 440 Hz gives n = 48000 and about 880 crossings, so 880 / 2
    // * 48000 / 48000 = 440. Empty output gives 0, which fails any tone check.
    return n > 0 ? crossings / 2.0 * 48000.0 / n : 0.0;
}

// The rows where two output pictures differ (first, last, -1 when nowhere).
Difference DifferingRows(const QByteArray& a, const QByteArray& b) { return DifferingBox(a, b, kWidth, kHeight); }

// Where a burned-in line is expected: absent, in the lower half or in the upper half of the
// picture.
enum class Shown { None, Bottom, Top };

// The film converted into `dir`; the output's name, or empty on failure.
QString ConvertFilm(const QString& source, const QTemporaryDir& dir, const QStringList& options,
                    const QMap<QString, QByteArray>& beside, QString* note)
{
    // The film is always copied in as film.mkv, so files in `beside` named film.* sit next to it
    // for the converter to find.
    const QString film = dir.filePath("film.mkv");
    QFile::remove(film);
    if (!QFile::copy(source, film))
        return {};
    for (auto it = beside.begin(); it != beside.end(); ++it) {
        QFile file(dir.filePath(it.key()));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(it.value());
    }
    const QString folder = dir.filePath("out");
    // Options go before -o and the input file, as the converter is given them.
    const ToolRun run = Convert(QStringList(options) << "-o" << folder << film);
    const QString out = QString::fromUtf8(run.out);
    // Any NOTE line sets `note` to the text after its first ": "; with several, the last wins.
    for (const QString& line : out.split('\n')) {
        if (line.startsWith("NOTE "))
            *note = line.mid(line.indexOf(": ") + 2);
    }
    // Success needs exit code 0 and an "OK " in stdout; the output path is the rest of that line,
    // and if it is the last line without a newline the negative length makes mid take everything
    // to the end.
    const qsizetype ok = out.indexOf("OK ");
    if (run.exitCode != 0 || ok < 0) {
        // ADD_FAILURE records the converter's output without stopping; the caller's ASSERT on the
        // empty result ends the test.
        ADD_FAILURE() << out.toStdString() << run.err.toStdString();
        return {};
    }
    return out.mid(ok + 3, out.indexOf('\n', ok) - ok - 3);
}

// One case of SoundAndSubtitlesAsChosen: dispositions for the two embedded subtitle tracks,
// converter options, files to place beside the film, and what the output must carry.
struct TrackCase {
    const char* name;
    const char* srtFlags;
    const char* assFlags;
    QStringList options;
    QMap<QString, QByteArray> beside;  // files put beside the film
    // Expected tone in Hz, checked within 20 Hz.
    double tone;
    Shown shown;
    // An empty text is contained in every note, so "" is only enforced by the separate check that
    // the note is empty.
    const char* note;  // part of the NOTE line; "" when none
};

TEST(Tracks, SoundAndSubtitlesAsChosen)
{
    // The picture without any subtitles, for comparing.
    QTemporaryDir plainDir;
    ASSERT_TRUE(plainDir.isValid());
    QString ignored;
    // The reference: no flags and --subtitles none, so any rows that differ from it in a case come
    // from a burned-in line.
    const QString plainOutput = ConvertFilm(Film("0", "0"), plainDir, {"--subtitles", "none"}, {}, &ignored);
    ASSERT_FALSE(plainOutput.isEmpty());
    // 2.0 s is inside the only cue (0.5 s to 5.5 s) of both subtitle tracks.
    const QByteArray plain = GrayFrame(plainOutput, 2.0, kWidth, kHeight);
    ASSERT_FALSE(plain.isEmpty());

    // Embedded subtitle tracks are numbers 1 and 2, so "--subtitles 3" picks the file placed
    // beside the film; the scaling case raises the ASS play resolution to 1920x1080, which would
    // shrink its 40-point line to a third without scaling.
    const std::vector<TrackCase> cases = {
        {"nothing flagged: default sound, no subtitles", "0", "0", {}, {}, kJapaneseTone, Shown::None, ""},
        {"default-flagged subtitles burned", "default", "0", {}, {}, kJapaneseTone, Shown::Bottom, ""},
        {"forced subtitles win over default", "default", "forced", {}, {}, kJapaneseTone, Shown::Top, ""},
        {"--audio by language", "0", "0", {"--audio", "en"}, {}, kEnglishTone, Shown::None, ""},
        {"--audio and --subtitles by number", "0", "0", {"--audio", "2", "--subtitles", "2"}, {}, kEnglishTone,
         Shown::Top, ""},
        {"--subtitles by language", "0", "0", {"--subtitles", "eng"}, {}, kJapaneseTone, Shown::Bottom, ""},
        {"--subtitles none over a forced track", "0", "forced", {"--subtitles", "none"}, {}, kJapaneseTone,
         Shown::None, ""},
        {"missing language falls back", "default", "0", {"--audio", "de", "--subtitles", "ko"}, {}, kJapaneseTone,
         Shown::Bottom, "no German audio"},
        {"subtitle file beside the film", "0", "0", {}, {{"film.en.srt", kSrt}}, kJapaneseTone, Shown::Bottom, ""},
        {"small styled subtitles scaled up to be read", "0", "0", {"--subtitles", "3"},
         {{"film.ass", QByteArray(kAss).replace("PlayResX: 640\nPlayResY: 360", "PlayResX: 1920\nPlayResY: 1080")}},
         kJapaneseTone, Shown::Top, ""},
        {"subtitle file chosen by number", "0", "0", {"--subtitles", "3"}, {{"film.srt", kSrt}}, kJapaneseTone,
         Shown::Bottom, ""},
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QString note;
        const QString output = ConvertFilm(Film(c.srtFlags, c.assFlags), dir, c.options, c.beside, &note);
        ASSERT_FALSE(output.isEmpty());
        // Measured from 1 s to 2 s, well inside the six seconds of sound.
        EXPECT_NEAR(ToneFrequency(output, 1.0), c.tone, 20.0);
        EXPECT_TRUE(note.contains(QLatin1String(c.note))) << note.toStdString();
        // No note expected means no NOTE line at all.
        if (!*c.note) {
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
        }
        const Difference rows = DifferingRows(plain, GrayFrame(output, 2.0, kWidth, kHeight));
        switch (c.shown) {
        case Shown::None:
            // A top of -1 means the pictures are identical row for row.
            EXPECT_EQ(rows.top, -1);
            break;
        case Shown::Bottom:
        case Shown::Top:
            // One line, readable on the player, inside the picture.
            EXPECT_GE(rows.Height(), 14);
            EXPECT_LE(rows.Height(), 40);
            // The line must lie in picture rows 30 to 209, not on the border.
            EXPECT_GE(rows.top, kPictureTop);
            EXPECT_LE(rows.bottom, kPictureBottom);
            // The split is row 120: a bottom line starts below it, a top line ends above it.
            if (c.shown == Shown::Bottom)
                EXPECT_GT(rows.top, kHeight / 2);
            else
                EXPECT_LT(rows.bottom, kHeight / 2);
            break;
        }
        // Row positions go to the log so placement can be seen even when all checks pass.
        std::cout << c.name << ": subtitle rows " << rows.top << " to " << rows.bottom << " (" << rows.Height()
                  << " px)\n";
    }
}

TEST(Tracks, TrimMarksCutSubtitlesAndChapters)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = Film("default", "0");
    QString note;
    // Both conversions use the same folder; the first burns nothing, the second keeps the film's
    // default SRT track.
    const QString whole = ConvertFilm(source, dir, {"--subtitles", "none"}, {}, &note);
    const QString cut = ConvertFilm(source, dir, {"--begin", "1", "--end", "5"}, {}, &note);
    ASSERT_FALSE(whole.isEmpty());
    ASSERT_FALSE(cut.isEmpty());
    // The line began before the begin mark: it shows from the first frame.
    const Difference rows = DifferingRows(GrayFrame(whole, 0.0, kWidth, kHeight), GrayFrame(cut, 0.0, kWidth, kHeight));
    EXPECT_GE(rows.Height(), 14);

    // Chapters, as an independent reader sees them.
    struct Expected {
        double start;
        double end;
        const char* title;
    };
    // Begin 1 s and end 5 s shift each chapter back by 1 s and clip at the 4 s length: One 0–2
    // becomes 0–1, Two 2–4 becomes 1–3, Three 4–6 becomes 3–4.
    const std::vector<std::pair<QString, std::vector<Expected>>> outputs = {
        {whole, {{0, 2, "One"}, {2, 4, "Two"}, {4, 6, "Three"}}},
        {cut, {{0, 1, "One"}, {1, 3, "Two"}, {3, 4, "Three"}}},
    };
    for (const auto& [file, expected] : outputs) {
        SCOPED_TRACE(file.toStdString());
        const ToolRun run = RunTool("ffprobe", {"-v", "error", "-show_chapters", "-of", "json", file});
        const QJsonArray chapters = QJsonDocument::fromJson(run.out).object().value("chapters").toArray();
        ASSERT_EQ(chapters.size(), static_cast<qsizetype>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            const QJsonObject chapter = chapters[static_cast<qsizetype>(i)].toObject();
            EXPECT_NEAR(chapter.value("start_time").toString().toDouble(), expected[i].start, 0.01);
            EXPECT_NEAR(chapter.value("end_time").toString().toDouble(), expected[i].end, 0.01);
            EXPECT_EQ(chapter.value("tags").toObject().value("title").toString(), expected[i].title);
        }
    }
    // A source without chapters gives none.
    const ToolRun run = RunTool("ffprobe", {"-v", "error", "-show_chapters", "-of", "json", Clip16x9(3.0)});
    EXPECT_TRUE(QJsonDocument::fromJson(run.out).object().value("chapters").toArray().isEmpty());
}

TEST(Tracks, BadSubtitlesConvertWithoutThem)
{
    QTemporaryDir plainDir;
    ASSERT_TRUE(plainDir.isValid());
    QString ignored;
    const QByteArray plain =
        GrayFrame(ConvertFilm(Film("0", "0"), plainDir, {"--subtitles", "none"}, {}, &ignored), 2.0, kWidth, kHeight);

    // UTF-16 little-endian with its byte order mark: kSrt is plain ASCII, so each byte followed by
    // a zero byte is its exact encoding.
    QByteArray utf16("\xFF\xFE", 2);
    for (char ch : QByteArray(kSrt))
        utf16.append(ch).append('\0');
    struct BadCase {
        const char* name;
        QByteArray beside;  // film.srt
        const char* fontConfig;  // a fontconfig file to run with; nullptr: the system's
        bool burned;
        const char* note;
    };
    // The binary case is an 11-byte chunk repeated 50 times, 550 bytes; the Latin-1 bytes are not
    // valid UTF-8 but must still burn without a note; the unparsable case checks only the common
    // prefix of its note.
    const std::vector<BadCase> cases = {
        {"binary data", QByteArray("\x00\x01\x02\x89PNG\x00\x00\x00", 11).repeated(50), nullptr, false,
         "converted without subtitles: the subtitle file is not text"},
        {"text that is no subtitles", "just some words\nof a letter\n", nullptr, false,
         "converted without subtitles: the subtitle file holds no subtitles"},
        {"a playlist named .srt", "#EXTM3U\n#EXTINF:10,\nhttp://example.invalid/a.srt\n", nullptr, false,
         "converted without subtitles: the subtitle file holds no subtitles"},
        {"subtitles FFmpeg cannot parse", "1\n00:00:00,500 --> nonsense\n\n", nullptr, false,
         "converted without subtitles:"},
        {"Latin-1 text", "1\n00:00:00,500 --> 00:00:05,500\nCaf\xE9 cr\xE8me\n\n", nullptr, true, ""},
        {"UTF-16 with a byte order mark", utf16, nullptr, true, ""},
        {"no font at all", kSrt, "<fontconfig></fontconfig>", false, "converted without subtitles: no font"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // An empty fontconfig file leaves the converter with no font at all, the one case that
        // expects the "no font" note.
        if (c.fontConfig) {
            QFile config(dir.filePath("fonts.conf"));
            ASSERT_TRUE(config.open(QIODevice::WriteOnly));
            config.write(c.fontConfig);
            config.close();
            qputenv("FONTCONFIG_FILE", dir.filePath("fonts.conf").toLocal8Bit());
        }
        QString note;
        const QString output = ConvertFilm(Film("0", "0"), dir, {}, {{"film.srt", c.beside}}, &note);
        // Cleared before any ASSERT can end the case, so later cases and tests use the system's
        // fonts.
        qunsetenv("FONTCONFIG_FILE");
        ASSERT_FALSE(output.isEmpty());
        EXPECT_TRUE(note.contains(QLatin1String(c.note))) << note.toStdString();
        if (c.burned) {
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
        }
        const Difference rows = DifferingRows(plain, GrayFrame(output, 2.0, kWidth, kHeight));
        // Subtitles count as burned exactly when some row differs from the plain picture.
        EXPECT_EQ(rows.top >= 0, c.burned);
    }
}

TEST(Tracks, ListsEveryTrackWithItsFlags)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString film = dir.filePath("Film.mkv");
    ASSERT_TRUE(QFile::copy(Film("default", "forced"), film));
    // Empty files are enough for listing; Film.part2.srt and Other.srt must not appear, while the
    // others follow the embedded tracks as subtitles 3 to 5, their language taken from the name or
    // "und" when none.
    for (const char* name : {"Film.en.srt", "Film.ger.ass", "Film.vtt", "Film.part2.srt", "Other.srt"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const ToolRun run = Convert({"--list-tracks", film});
    EXPECT_EQ(run.exitCode, 0);
    // The sine sources are mono, hence "1 ch" on both sound tracks.
    EXPECT_EQ(QString::fromUtf8(run.out),
              "audio 1: jpn, aac 1 ch, default\n"
              "audio 2: eng, aac 1 ch\n"
              "subtitles 1: eng, subrip, default\n"
              "subtitles 2: fre, ass, forced, \"Français\"\n"
              "subtitles 3: eng, subrip, default, file, \"Film.en.srt\"\n"
              "subtitles 4: ger, ass, default, file, \"Film.ger.ass\"\n"
              "subtitles 5: und, webvtt, default, file, \"Film.vtt\"\n");
    // A full language word, subtitle number 0 and an unknown two-letter code each end with exit
    // code 2.
    for (const QStringList& bad : {QStringList{"--audio", "english", film}, QStringList{"--subtitles", "0", film},
                                   QStringList{"--audio", "xy", film}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        EXPECT_EQ(Convert(bad).exitCode, 2);
    }
}

// A film's length is its picture's and sound's: subtitles that run on past
// them make the container longer, not the film. A film cut short stays
// refused even so.
TEST(Tracks, SubtitlesPastTheEndDoNotMakeTheFilmLonger)
{
    // A line a second, the last one running 3 s past the 20 s of picture.
    QByteArray srt;
    // Cue i runs from i to i + 1 seconds, except the last, which runs from 19 s to 23 s, 3 s past
    // the picture.
    for (int i = 0; i < 20; ++i) {
        const int end = i == 19 ? 23 : i + 1;
        // Both %1 markers take i + 1, and the times are zero-padded to two digits: i = 5 gives
        // "00:00:05,000 --> 00:00:06,000".
        srt += QStringLiteral("%1\n00:00:%2,000 --> 00:00:%3,000\nLine %1\n\n")
                   .arg(i + 1)
                   .arg(i, 2, 10, QLatin1Char('0'))
                   .arg(end, 2, 10, QLatin1Char('0'))
                   .toUtf8();
    }
    const QString film = MakeMedia("long-subtitles.mkv",
                                   {"-f", "lavfi", "-i", "color=c=gray:size=640x360:rate=25:duration=20", "-f",
                                    "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-i",
                                    CacheFile("long-subtitles.srt", srt), "-map", "0", "-map", "1", "-map", "2",
                                    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-c:s", "srt"});
    ASSERT_FALSE(film.isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile whole(film);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QFile cut(dir.filePath("cut.mkv"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // Only the first half of the bytes is kept, so the copy's content ends early while its header
    // still gives the full length.
    cut.write(whole.read(whole.size() / 2));
    cut.close();

    const ToolRun complete = Convert({"-o", dir.filePath("out"), film});
    EXPECT_TRUE(complete.out.contains("OK ")) << complete.out.toStdString();
    // The output is expected under the source's base name with .mp4, in the out folder.
    const QString output = dir.filePath("out/") + QFileInfo(film).completeBaseName() + ".mp4";
    // 20 s of picture and sound, not the 23 s the last cue reaches.
    EXPECT_NEAR(ProbeJson(output).value("format").toObject().value("duration").toString().toDouble(), 20.0, 0.1);

    // Only the wording of the converter's stdout is checked for the shortened copy, not its exit
    // code.
    const ToolRun damaged = Convert({"-o", dir.filePath("out"), cut.fileName()});
    EXPECT_TRUE(damaged.out.contains("it may be incomplete")) << damaged.out.toStdString();
}

// The choice itself, for preferred languages (kept in the settings).
TEST(Tracks, PreferredLanguages)
{
    using media::Track;
    // An audio track the player would pick on its own is the one flagged default.
    auto audio = [](const char* language, bool isDefault) {
        Track t;
        t.kind = Track::Kind::Audio;
        t.language = language;
        t.isDefault = isDefault;
        t.playerChoice = isDefault;
        return t;
    };
    // Subtitle tracks here are text and never flagged default; only `forced` varies.
    auto subtitles = [](const char* language, bool forced) {
        Track t;
        t.kind = Track::Kind::Subtitle;
        t.language = language;
        t.forced = forced;
        t.text = true;
        return t;
    };
    // Indices 0 and 1 are Japanese and English sound; 2, 3 and 4 are English, German and forced
    // English subtitles.
    std::vector<Track> tracks = {audio("jpn", true), audio("eng", false), subtitles("eng", false),
                                 subtitles("ger", false), subtitles("eng", true)};
    int audios = 0;
    int subs = 0;
    // Numbers count from 1 within each kind: audio 1 and 2, subtitles 1 to 3.
    for (Track& t : tracks)
        t.number = t.kind == Track::Kind::Audio ? ++audios : ++subs;

    struct Case {
        const char* preferredAudio;
        const char* preferredSubtitles;
        int audio;       // index into tracks; -1: the source's own
        int subtitles;   // -1: none
        bool noted;
    };
    // English sound needs no English subtitles, so only the forced one remains; an unknown
    // preference keeps the default choice and must leave a note.
    const Case cases[] = {
        {"", "", -1, 4, false},         // nobody chose: the forced track
        {"", "en", -1, 2, false},       // Japanese sound: English subtitles
        {"en", "en", 1, 4, false},      // English sound: only the forced English track
        {"ja", "de", 0, 3, false},      // Japanese sound, German subtitles
        {"ger", "", -1, 4, true},       // no German sound: the default one, said so
        {"jpn", "fr", 0, 4, true},      // no French subtitles: the player's rule, said so
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preferredAudio) + "/" + c.preferredSubtitles);
        // The preferred sound and subtitle languages go in the last two members; the first two
        // stay empty.
        const media::TrackPick pick = media::ChooseTracks(tracks, {"", "", c.preferredAudio, c.preferredSubtitles});
        EXPECT_EQ(pick.audio, c.audio);
        EXPECT_EQ(pick.subtitles, c.subtitles);
        // A note is expected exactly when a preference could not be met.
        EXPECT_EQ(!pick.notes.empty(), c.noted);
    }
}

}  // namespace
}  // namespace tevarro::test
