/*
 * Lists a file's audio and subtitle tracks, along with subtitle files beside it, and chooses among
 * them for a request. ListTracks numbers tracks per kind from 1 and appends the beside files after
 * the embedded subtitles. ChooseTracks finds tracks by that number or by a language that
 * NormalLanguage reduces to one bibliographic code. SubtitleFileCharset vets a beside file before
 * it is read and names its character set. ChaptersWithin, AssLineShare and FontProblem stand alone
 * and serve the encode and the subtitle drawing.
 */
#include "engines/video/tracks.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <fontconfig/fontconfig.h>
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tevarro::media {

namespace {

// One ISO 639 language: its two-letter code, its bibliographic and terminology three-letter codes,
// and its English name.
struct Language {
    const char* two;
    const char* bibliographic;
    const char* terminology;
    const char* name;
};

// The languages films and series come in most; any other three-letter code
// is taken as it is.
constexpr Language kLanguages[] = {
    {"ar", "ara", "ara", "Arabic"},     {"bg", "bul", "bul", "Bulgarian"},  {"ca", "cat", "cat", "Catalan"},
    {"cs", "cze", "ces", "Czech"},      {"da", "dan", "dan", "Danish"},     {"de", "ger", "deu", "German"},
    {"el", "gre", "ell", "Greek"},      {"en", "eng", "eng", "English"},    {"es", "spa", "spa", "Spanish"},
    {"et", "est", "est", "Estonian"},   {"fa", "per", "fas", "Persian"},    {"fi", "fin", "fin", "Finnish"},
    {"fr", "fre", "fra", "French"},     {"he", "heb", "heb", "Hebrew"},     {"hi", "hin", "hin", "Hindi"},
    {"hr", "hrv", "hrv", "Croatian"},   {"hu", "hun", "hun", "Hungarian"},  {"id", "ind", "ind", "Indonesian"},
    {"is", "ice", "isl", "Icelandic"},  {"it", "ita", "ita", "Italian"},    {"ja", "jpn", "jpn", "Japanese"},
    {"ko", "kor", "kor", "Korean"},     {"lt", "lit", "lit", "Lithuanian"}, {"lv", "lav", "lav", "Latvian"},
    {"ms", "may", "msa", "Malay"},      {"nl", "dut", "nld", "Dutch"},      {"no", "nor", "nor", "Norwegian"},
    {"nb", "nob", "nob", "Norwegian"},  {"pl", "pol", "pol", "Polish"},     {"pt", "por", "por", "Portuguese"},
    {"ro", "rum", "ron", "Romanian"},   {"ru", "rus", "rus", "Russian"},    {"sk", "slo", "slk", "Slovak"},
    {"sl", "slv", "slv", "Slovenian"},  {"sr", "srp", "srp", "Serbian"},    {"sv", "swe", "swe", "Swedish"},
    {"th", "tha", "tha", "Thai"},       {"tr", "tur", "tur", "Turkish"},    {"uk", "ukr", "ukr", "Ukrainian"},
    {"vi", "vie", "vie", "Vietnamese"}, {"zh", "chi", "zho", "Chinese"},
};

// Goes byte by byte; the cast to unsigned char keeps bytes above 127 valid for tolower.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool AllLetters(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c); });
}

// Empty when the key is absent; av_dict_get with no flags matches the key in any case.
std::string Tag(const AVDictionary* metadata, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry && entry->value ? entry->value : "";
}

// False for an unknown codec id, so such a track counts as picture subtitles.
bool IsTextCodec(AVCodecID id)
{
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    return desc && (desc->props & AV_CODEC_PROP_TEXT_SUB);
}

// A whole number from 1 up, or 0.
int TrackNumber(const std::string& s)
{
    // At most four digits, so stoi cannot overflow; signs and spaces are refused, and "0" gives 0
    // too, which means "not a number".
    if (s.empty() || s.size() > 4 || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
        return 0;
    return std::stoi(s);
}

// The first track of `kind` that `wanted` (a number or a language) names, or -1.
int Find(const std::vector<Track>& tracks, Track::Kind kind, const std::string& wanted)
{
    // A number picks by the per-kind track number alone, so "2" means the second audio or the
    // second subtitle track. Anything else matches by normalised language, and a word that
    // normalises to "" matches nothing.
    const int number = TrackNumber(wanted);
    const std::string language = NormalLanguage(wanted);
    for (size_t i = 0; i < tracks.size(); ++i) {
        const Track& t = tracks[i];
        if (t.kind != kind)
            continue;
        if (number > 0 ? t.number == number : (!language.empty() && NormalLanguage(t.language) == language))
            return static_cast<int>(i);
    }
    return -1;
}

// "track 2" for a number, else the language's name or the text as given.
std::string Named(const std::string& wanted)
{
    return TrackNumber(wanted) > 0 ? "track " + wanted : LanguageName(wanted);
}

// The lead byte fixes the sequence length (C2–DF one more byte, E0–EF two, F0–F4 three); any other
// byte from 80 up fails, and each following byte must be 10xxxxxx. For example, C3 A9 passes.
bool ValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t more = 0;
        if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3;
        else if (c >= 0x80)
            return false;
        // Written as a subtraction; i < size, so it cannot wrap.
        if (s.size() - i < more + 1)
            return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        }
        i += more + 1;
    }
    return true;
}

// Whether `text` has the marks of the subtitle format its name says.
bool LooksLikeSubtitles(const std::string& path, const std::string& text)
{
    // Playlists and concat scripts are refused whatever the name. Otherwise the check is a
    // substring search anywhere in the text, chosen by the lowercased extension.
    const std::string ext = Lower(std::filesystem::path(path).extension().string());
    if (text.find("#EXTM3U") != std::string::npos || text.find("ffconcat") != std::string::npos)
        return false;
    if (ext == ".srt")
        return text.find("-->") != std::string::npos;
    if (ext == ".vtt")
        return text.find("WEBVTT") != std::string::npos;
    return text.find("[Script Info]") != std::string::npos || text.find("[Events]") != std::string::npos;
}

// Whether `bytes` converts from `charset` without an invalid sequence.
bool ValidIn(const std::string& bytes, const char* charset)
{
    // An unknown charset name gives false. The output is thrown away; only a full conversion
    // without error counts. The buffer allows four bytes per input byte plus 16.
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string in = bytes;
    char* inPtr = in.data();
    size_t inLeft = in.size();
    std::string out(in.size() * 4 + 16, '\0');
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    return done != static_cast<size_t>(-1) && inLeft == 0;
}

}  // namespace

// Table languages map to their bibliographic code from any of their codes, in any case: "DE",
// "deu" and "ger" all give "ger". Other three-letter alphabetic codes pass lowercased; "und",
// unknown two-letter codes and anything else give "".
std::string NormalLanguage(const std::string& code)
{
    const std::string c = Lower(code);
    for (const Language& l : kLanguages) {
        if (c == l.two || c == l.bibliographic || c == l.terminology)
            return l.bibliographic;
    }
    return c.size() == 3 && AllLetters(c) && c != "und" ? c : "";
}

// Falls back to the code exactly as given, so "xyz" stays "xyz" and "" becomes "und".
std::string LanguageName(const std::string& code)
{
    const std::string c = NormalLanguage(code);
    for (const Language& l : kLanguages) {
        if (c == l.bibliographic)
            return l.name;
    }
    return code.empty() ? "und" : code;
}

// Accepts NAME.ext and NAME.LANG.ext, where NAME is the source's stem. Beside "Film.mkv",
// "Film.srt" is und, "Film.en.srt" is "eng", and "Film.english.srt" and "Film.xx.srt" are skipped.
// An unreadable directory gives no tracks.
std::vector<Track> SubtitleFilesBeside(const std::string& path, int firstNumber)
{
    namespace fs = std::filesystem;
    std::vector<Track> found;
    const fs::path source(path);
    const std::string base = source.stem().string();
    std::error_code ec;
    // A path with no directory part is looked up in the current directory.
    fs::directory_iterator it(source.parent_path().empty() ? fs::path(".") : source.parent_path(), ec);
    if (ec)
        return found;
    std::vector<fs::path> names;
    for (const fs::directory_entry& entry : it) {
        std::error_code typeError;
        // An entry whose type cannot be read is skipped.
        if (entry.is_regular_file(typeError))
            names.push_back(entry.path());
    }
    // Sorted so the numbering does not depend on the directory's order.
    std::sort(names.begin(), names.end());
    for (const fs::path& name : names) {
        const std::string ext = Lower(name.extension().string());
        const char* codec = ext == ".srt" ? "subrip" : ext == ".ass" || ext == ".ssa" ? "ass" : ext == ".vtt" ? "webvtt" : nullptr;
        if (!codec)
            continue;
        const std::string stem = name.stem().string();
        std::string language = "und";
        if (stem != base) {
            // "NAME.LANG": the language must be a code Tevarro knows.
            if (stem.size() <= base.size() + 1 || stem.compare(0, base.size(), base) != 0 || stem[base.size()] != '.')
                continue;
            const std::string code = stem.substr(base.size() + 1);
            // Only two- or three-letter codes that NormalLanguage keeps; a two-letter code must be
            // in the table.
            if ((code.size() != 2 && code.size() != 3) || NormalLanguage(code).empty())
                continue;
            language = NormalLanguage(code);
        }
        Track track;
        track.kind = Track::Kind::Subtitle;
        track.number = firstNumber + static_cast<int>(found.size());
        track.file = name.string();
        track.language = language;
        track.title = name.filename().string();
        track.codec = codec;
        track.text = true;
        track.isDefault = true;  // players show a subtitle file beside the video
        found.push_back(track);
    }
    return found;
}

// Audio comes first, then subtitles, each numbered from 1 in stream order. For streams video 0,
// audio 1 and subtitles 2 and 3, there is audio 1 (stream 1) and subtitles 1 and 2, and a file
// beside becomes subtitles 3.
std::vector<Track> ListTracks(const MediaInput& input, const std::string& path)
{
    std::vector<Track> tracks;
    const AVFormatContext* format = input.Format();
    for (Track::Kind kind : {Track::Kind::Audio, Track::Kind::Subtitle}) {
        const AVMediaType type = kind == Track::Kind::Audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_SUBTITLE;
        int number = 0;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVStream* stream = format->streams[i];
            if (stream->codecpar->codec_type != type)
                continue;
            Track track;
            track.kind = kind;
            track.number = ++number;
            track.stream = static_cast<int>(i);
            const std::string language = Lower(Tag(stream->metadata, "language"));
            // Kept as tagged, only lowercased; normalising is left to the lookups.
            track.language = language.empty() ? "und" : language;
            track.title = Tag(stream->metadata, "title");
            track.codec = avcodec_get_name(stream->codecpar->codec_id);
            track.channels = stream->codecpar->ch_layout.nb_channels;
            track.isDefault = stream->disposition & AV_DISPOSITION_DEFAULT;
            track.forced = stream->disposition & AV_DISPOSITION_FORCED;
            track.text = kind == Track::Kind::Subtitle && IsTextCodec(stream->codecpar->codec_id);
            // Only the audio stream that MediaInput chose can match.
            track.playerChoice = static_cast<int>(i) == input.AudioStream();
            tracks.push_back(track);
        }
        if (kind == Track::Kind::Subtitle) {
            std::vector<Track> files = SubtitleFilesBeside(path, number + 1);
            tracks.insert(tracks.end(), files.begin(), files.end());
        }
    }
    return tracks;
}

std::string TrackLine(const Track& track)
{
    // For example, "audio 1: eng, aac 2 ch, default" or "subtitles 3: eng, subrip, default, file,
    // \"Film.en.srt\"".
    std::string line = track.kind == Track::Kind::Audio ? "audio " : "subtitles ";
    line += std::to_string(track.number) + ": " + track.language + ", " + track.codec;
    if (track.channels > 0)
        line += " " + std::to_string(track.channels) + " ch";
    if (track.isDefault)
        line += ", default";
    if (track.forced)
        line += ", forced";
    if (!track.file.empty())
        line += ", file";
    else if (track.kind == Track::Kind::Subtitle && !track.text)
        line += ", picture";
    if (!track.title.empty())
        line += ", \"" + track.title + "\"";
    return line;
}

// A pick of -1 leaves the sound to the player's choice. A failed preferred language is noted only
// when there is any audio to take instead.
TrackPick ChooseTracks(const std::vector<Track>& tracks, const TrackRequest& request)
{
    TrackPick pick;
    // Sound.
    if (!request.audio.empty()) {
        pick.audio = Find(tracks, Track::Kind::Audio, request.audio);
        if (pick.audio < 0)
            pick.notes.push_back("no " + Named(request.audio) + " audio; took the default track");
    } else if (!request.preferredAudio.empty()) {
        pick.audio = Find(tracks, Track::Kind::Audio, request.preferredAudio);
        if (pick.audio < 0 && std::any_of(tracks.begin(), tracks.end(), [](const Track& t) { return t.kind == Track::Kind::Audio; }))
            pick.notes.push_back("no " + Named(request.preferredAudio) + " audio; took the default track");
    }
    std::string soundLanguage;
    // The language of the sound that will play, picked or the player's choice; it decides below
    // whether the preferred subtitles are needed.
    for (size_t i = 0; i < tracks.size(); ++i) {
        const bool taken = pick.audio >= 0 ? static_cast<int>(i) == pick.audio : tracks[i].playerChoice;
        if (taken && tracks[i].kind == Track::Kind::Audio)
            soundLanguage = NormalLanguage(tracks[i].language);
    }

    // Subtitles.
    auto playerRule = [&tracks] {
        for (bool forced : {true, false}) {
            for (size_t i = 0; i < tracks.size(); ++i) {
                const Track& t = tracks[i];
                if (t.kind == Track::Kind::Subtitle && (forced ? t.forced : t.isDefault))
                    return static_cast<int>(i);
            }
        }
        return -1;
    };
    const std::string subtitles = Lower(request.subtitles);
    // "none" in any case burns nothing, with no note.
    if (subtitles == "none")
        return pick;
    if (!subtitles.empty()) {
        pick.subtitles = Find(tracks, Track::Kind::Subtitle, subtitles);
        // The explicit request returns here in every case, falling back to the player's rule with
        // a note.
        if (pick.subtitles < 0) {
            pick.subtitles = playerRule();
            pick.notes.push_back("no " + Named(subtitles) + " subtitles; "
                                 + (pick.subtitles >= 0 ? "took the default ones" : "none burned in"));
        }
        return pick;
    }
    if (!request.preferredSubtitles.empty()) {
        const std::string language = NormalLanguage(request.preferredSubtitles);
        const int preferred = Find(tracks, Track::Kind::Subtitle, request.preferredSubtitles);
        if (preferred >= 0) {
            // When the preferred subtitles differ from the sound, they are burned. When the sound
            // is already in that language (preferred "en", sound "eng"), only a forced track in it
            // is taken, else nothing, with no note.
            if (soundLanguage != language) {
                pick.subtitles = preferred;
                return pick;
            }
            // Sound the user understands: only the parts in other languages
            // (the forced track).
            for (size_t i = 0; i < tracks.size(); ++i) {
                const Track& t = tracks[i];
                if (t.kind == Track::Kind::Subtitle && t.forced && NormalLanguage(t.language) == language) {
                    pick.subtitles = static_cast<int>(i);
                    break;
                }
            }
            return pick;
        }
        // Noted only when there are subtitles to fall back on.
        if (std::any_of(tracks.begin(), tracks.end(), [](const Track& t) { return t.kind == Track::Kind::Subtitle; }))
            pick.notes.push_back("no " + Named(request.preferredSubtitles) + " subtitles; took the default rule");
    }
    pick.subtitles = playerRule();
    return pick;
}

// Empty with no problem means UTF-8 or a byte order mark; empty with `problem` set means the file
// is unusable. The order is: mark, text test, format test, UTF-8, locale, then ISO-8859-1.
std::string SubtitleFileCharset(const std::string& path, std::string* problem)
{
    constexpr std::streamsize kMaxSubtitleFile = 16 << 20;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *problem = "the subtitle file cannot be read";
        return {};
    }
    // Reading one byte past the 16 MiB limit tells a file of exactly the limit from a larger one.
    std::string bytes(static_cast<size_t>(kMaxSubtitleFile) + 1, '\0');
    in.read(bytes.data(), kMaxSubtitleFile + 1);
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > static_cast<size_t>(kMaxSubtitleFile)) {
        *problem = "the subtitle file is too large to be subtitles";
        return {};
    }
    // A byte order mark decides; FFmpeg's text readers follow it themselves.
    const bool utf16 = bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0;
    if (utf16 || bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        std::string ascii = bytes;
        if (utf16)
            ascii.erase(std::remove(ascii.begin(), ascii.end(), '\0'), ascii.end());
        if (!LooksLikeSubtitles(path, ascii))
            *problem = "the subtitle file holds no subtitles";
        return {};
    }
    // Text has no NUL and few control characters besides line ends and tabs.
    const auto controls = std::count_if(bytes.begin(), bytes.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f';
    });
    if (bytes.empty() || bytes.find('\0') != std::string::npos || controls * 100 > static_cast<long>(bytes.size())) {
        *problem = "the subtitle file is not text";
        return {};
    }
    // FFmpeg reads the file by what it holds, whatever its name; a playlist
    // named .srt would have it open other files and addresses.
    if (!LooksLikeSubtitles(path, bytes)) {
        *problem = "the subtitle file holds no subtitles";
        return {};
    }
    if (ValidUtf8(bytes))
        return {};
    // The locale's charset is used only when it is neither UTF-8 nor plain ASCII and the bytes
    // convert cleanly; otherwise ISO-8859-1, which takes any byte.
    const char* locale = nl_langinfo(CODESET);
    if (locale && *locale && std::strcmp(locale, "UTF-8") != 0 && std::strcmp(locale, "ANSI_X3.4-1968") != 0
        && ValidIn(bytes, locale)) {
        return locale;
    }
    return "ISO-8859-1";
}

// Times are counted from the file's start time. A missing or non-increasing end becomes the next
// chapter's start, or `end` for the last chapter. For begin 60 and end 180, chapters 0–90 and
// 90–200 become 0–30 and 30–120; the first chapter kept always starts at 0.
std::vector<OutputChapter> ChaptersWithin(const AVFormatContext* format, double begin, double end)
{
    const double origin = format->start_time != AV_NOPTS_VALUE ? format->start_time / double(AV_TIME_BASE) : 0.0;
    std::vector<OutputChapter> chapters;
    for (unsigned i = 0; i < format->nb_chapters; ++i) {
        const AVChapter* c = format->chapters[i];
        const double start = c->start * av_q2d(c->time_base) - origin;
        double stop = c->end * av_q2d(c->time_base) - origin;
        if (c->end == AV_NOPTS_VALUE || stop <= start)
            stop = i + 1 < format->nb_chapters ? format->chapters[i + 1]->start * av_q2d(format->chapters[i + 1]->time_base) - origin : end;
        if (stop <= begin || start >= end)
            continue;
        OutputChapter chapter;
        chapter.start = chapters.empty() ? 0.0 : std::max(start, begin) - begin;
        chapter.end = std::min(stop, end) - begin;
        chapter.title = Tag(c->metadata, "title");
        chapters.push_back(chapter);
    }
    return chapters;
}

// The first style's font size, replaced by a style named "default" in any case, divided by the
// script's height. For PlayResY 288 and size 20 this is about 0.0694. The size column comes from
// the first Format line that has "fontsize".
double AssLineShare(const std::string& script)
{
    double playResY = 0.0;
    double playResX = 0.0;
    double fontSize = 0.0;
    int sizeField = -1;
    size_t start = 0;
    while (start < script.size()) {
        size_t end = script.find('\n', start);
        if (end == std::string::npos)
            end = script.size();
        std::string line = script.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A case-sensitive prefix test; what follows may keep leading spaces, which atof skips.
        auto value = [&line](const char* key) -> const char* {
            return line.rfind(key, 0) == 0 ? line.c_str() + std::strlen(key) : nullptr;
        };
        std::vector<std::string> fields;
        // Fields are split at commas, with leading spaces cut and the text lowercased; the last
        // field is kept too, and field 0 of a Style line is its name.
        auto split = [&fields](const char* text) {
            fields.clear();
            std::string field;
            for (const char* p = text; ; ++p) {
                if (*p == ',' || *p == '\0') {
                    const size_t a = field.find_first_not_of(' ');
                    fields.push_back(a == std::string::npos ? "" : Lower(field.substr(a)));
                    field.clear();
                    if (!*p)
                        break;
                } else {
                    field += *p;
                }
            }
        };
        if (const char* v = value("PlayResY:")) {
            playResY = std::atof(v);
        } else if (const char* v = value("PlayResX:")) {
            playResX = std::atof(v);
        } else if (const char* v = value("Format:"); v && sizeField < 0 && fontSize == 0.0) {
            split(v);
            const auto it = std::find(fields.begin(), fields.end(), "fontsize");
            if (it != fields.end())
                sizeField = static_cast<int>(it - fields.begin());
        } else if (const char* v = value("Style:"); v && sizeField >= 0) {
            split(v);
            if (static_cast<int>(fields.size()) > sizeField && (fontSize == 0.0 || fields[0] == "default"))
                fontSize = std::atof(fields[sizeField].c_str());
        }
    }
    // libass's own rule for a script that names no height.
    if (playResY <= 0.0)
        playResY = playResX > 0.0 ? (playResX == 1280.0 ? 1024.0 : playResX * 3.0 / 4.0) : 288.0;
    // With PlayResX 1280 the height becomes 1024, with 640 it becomes 480, and with neither it is
    // 288; no font size found gives 0.
    return fontSize > 0.0 ? fontSize / playResY : 0.0;
}

// Empty when fontconfig lists at least one font file; the empty pattern matches every font, and
// only the file is asked for.
std::string FontProblem()
{
    if (!FcInit())
        return "fontconfig cannot be set up";
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    const bool any = fonts && fonts->nfont > 0;
    if (fonts)
        FcFontSetDestroy(fonts);
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    return any ? std::string() : "no font is installed (fonts-dejavu-core provides one)";
}

}  // namespace tevarro::media
