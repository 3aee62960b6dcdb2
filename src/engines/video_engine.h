// The video engine as Tevarro uses it: probing, clips, encoding, stills and
// preview. The window talks only to this interface; FfmpegVideoEngine is the
// real implementation and tests use a scripted double.
//
// Threads: every call is made on the UI thread. Implementations do their work
// on threads of their own and deliver every signal on the UI thread (queued),
// never inside a call to the engine.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

namespace tevarro {

// How the last encode ended. Set before OnComplete is delivered and kept until
// the next StartEncode.
struct EncodeResult {
    enum class Kind { None, Succeeded, Stopped, Failed };
    Kind kind = Kind::None;
    QString message;  // readable reason when Failed; empty otherwise
    // What a finished output lacks of what was asked for, in words
    // ("converted without subtitles: ..."); empty when nothing.
    QString note;
};

// The sound and subtitles to take from a source. Empty: nobody chose, and
// the engine takes what a video player would show.
struct TrackChoice {
    QString audio;       // a language code (2 or 3 letters) or a track number
    QString subtitles;   // a language code, a track number or "none"
    QString preferredAudio;      // the user's languages, from the settings
    QString preferredSubtitles;
};

// A sound or subtitle track of a source, as a row's menu offers it.
struct SourceTrack {
    bool subtitles = false;
    int number = 0;    // among the tracks of its kind, as tevarro-convert --list-tracks numbers them
    QString language;  // ISO 639-2, "und" when the file does not say
    QString label;     // "Japanese (aac 6 ch, default)"
};

class VideoEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VideoEngine() override = default;

    // Properties, read by the next StartEncode or PreviewPlay.
    virtual void SetOutputType(int value) = 0;
    virtual void SetUseOverlay(bool value) = 0;
    virtual void SetiPodProfile(int index) = 0;  // preset 0..10
    virtual void SetVideoSampleSize(int bits) = 0;
    virtual void SetAspectRatio(bool value) = 0;
    // The title the output carries (the MP4's ©nam, which players list);
    // empty for none.
    virtual void SetTitle(const QString& title) = 0;
    virtual void SetTrackChoice(const TrackChoice& choice) { (void)choice; }

    // Length in seconds of a file the engine can convert (one with a decodable
    // video stream); 0.0 for anything else. Bounded in time; never throws.
    virtual double GetMediaDuration(const QString& file) = 0;
    // The sound and subtitle tracks of `file` (subtitle files beside it
    // included); empty when it cannot be read. Bounded in time.
    virtual QList<SourceTrack> ListTracks(const QString& file) { (void)file; return {}; }

    // The clip set: the stretch [start, stop) of a source, in seconds.
    virtual void ClearClips() = 0;
    virtual bool AddVideoClip(const QString& file, double start, double stop, short transition) = 0;
    virtual bool AddAudioClip(const QString& file, double start, double stop) = 0;

    // Makes the frame at `time` of `file`, letterboxed to width x height, as a
    // baseline JPEG for the next StartEncode, which puts it at `image` with
    // its output: both or neither. Synchronous; false when the file cannot
    // be read or the image cannot be written (that encode then fails too).
    virtual bool SaveFrameImage(const QString& file, double time, const QString& image,
                                int width, int height, short kind) = 0;

    // Starts encoding the clip set into `output` and returns at once.
    // OnComplete follows exactly once, always after this call has returned,
    // also when the encode fails at once.
    virtual bool StartEncode(const QString& output) = 0;
    // Stops a running encode and returns when its work has stopped and its
    // partial output is gone. No signal of the stopped encode arrives later.
    // Harmless when nothing runs.
    virtual void StopEncode() = 0;
    virtual EncodeResult LastEncodeResult() const = 0;

    // Plays the clip set: frames through OnPreviewFrame, the position through
    // OnPlaying. Returns at once. After PreviewStop returns nothing of the
    // stopped preview arrives. Pause, resume and stop without a preview do
    // nothing harmful.
    virtual bool PreviewPlay() = 0;
    virtual void PreviewPause() = 0;
    virtual void PreviewResume() = 0;
    virtual void PreviewStop() = 0;

signals:
    void OnComplete();
    // iCurPos rises to iDuration (> 0), a few times a second; a last report at
    // exactly iDuration precedes OnComplete.
    void OnProcessing(double iCurPos, double iDuration);
    // Seconds from the start of the clip being previewed.
    void OnPlaying(double iCurrent);
    // The newest preview picture; frames the UI has not taken yet are replaced,
    // not queued.
    void OnPreviewFrame(const QImage& frame);
};

}  // namespace tevarro
