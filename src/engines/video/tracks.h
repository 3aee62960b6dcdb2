// The sound and subtitle tracks a source offers, and which of them an encode
// takes: the container's audio and subtitle streams, subtitle files beside
// the source ("Film.srt", "Film.en.srt", "Film.eng.ass", .ssa, .vtt), the
// rule a video player follows when nobody chooses, and the user's choice or
// preferred languages. No Qt here.
#pragma once

#include "engines/video/media_input.h"
#include "engines/video/output_mux.h"

#include <string>
#include <vector>

namespace tevarro::media {

struct Track {
    enum class Kind { Audio, Subtitle };
    Kind kind = Kind::Audio;
    int number = 0;           // 1, 2, ... among the tracks of its kind, as listed
    int stream = -1;          // the stream in the source; -1 for a file beside it
    std::string file;         // a subtitle file beside the source (file system bytes)
    std::string language = "und";  // ISO 639-2 as the container says
    std::string title;
    std::string codec;        // FFmpeg's name of the codec
    int channels = 0;         // audio
    bool isDefault = false;
    bool forced = false;
    bool text = false;        // text subtitles, drawn with libass
    bool playerChoice = false;  // the audio track taken when nobody chooses
};

// The tracks of the opened `input` of `path`, audio first, then subtitle
// streams, then subtitle files beside it.
std::vector<Track> ListTracks(const MediaInput& input, const std::string& path);
// Subtitle files beside `path`: same base name, an optional language code,
// then .srt, .ass, .ssa or .vtt. Sorted by name; numbered from `firstNumber`.
std::vector<Track> SubtitleFilesBeside(const std::string& path, int firstNumber);
// One line for `--list-tracks`: "audio 2: jpn, aac 6 ch, default, "Japanese"".
std::string TrackLine(const Track& track);

// The ISO 639-2 code (bibliographic form: "fre", "ger") of a 2- or 3-letter
// code in either form, lower case; empty when the code is not one Tevarro
// knows and not three letters.
std::string NormalLanguage(const std::string& code);
// The language's English name ("Japanese"), or the code itself.
std::string LanguageName(const std::string& code);

// What the user asked for. Empty strings: nobody chose.
struct TrackRequest {
    std::string audio;               // a language code or a track number
    std::string subtitles;           // a language code, a track number or "none"
    std::string preferredAudio;      // languages from the settings
    std::string preferredSubtitles;
};

struct TrackPick {
    int audio = -1;      // index into the tracks; -1: the source's own choice
    int subtitles = -1;  // index into the tracks; -1: none
    std::vector<std::string> notes;  // choices that could not be had, in words
};

// The player's rule when nobody chooses: the default audio track, and a
// subtitle track flagged forced, else one flagged default, burned in. A
// preferred language takes the first track in it; preferred subtitles are
// burned only under sound in another language, or when flagged forced. A
// language or number the source lacks falls back to the rule, with a note.
TrackPick ChooseTracks(const std::vector<Track>& tracks, const TrackRequest& request);

// How FFmpeg should read the subtitle file at `path`: "" for UTF-8 (or a
// byte order mark that tells), else the character set to convert from (the
// locale's when the text is valid in it, else ISO-8859-1). Sets `problem`
// when the file is not text at all or cannot be read.
std::string SubtitleFileCharset(const std::string& path, std::string* problem);

// The chapters of `format` that lie in the stretch [begin, end) (seconds
// from the start of the file), in seconds from the stretch's start: cut to
// the stretch, the first starting at 0.
std::vector<OutputChapter> ChaptersWithin(const AVFormatContext* format, double begin, double end);

// The line height of an ASS/SSA script's dialogue as a share of the
// picture's height: the font size of its "Default" style (else its first)
// over the script's height (PlayResY; 288 when it names none). 0 when
// `script` (its header, or the whole file) has no style.
double AssLineShare(const std::string& script);

// Empty when libass finds a font to draw with; else why not.
std::string FontProblem();

}  // namespace tevarro::media
