/*
 * Fakes the video engine for tests: each setter, probe and clip call appends a text record to
 * calls, and durations come from the durations table. SaveFrameImage leaves an image path that
 * only the next StartEncode takes; ClearClips drops it. StartEncode runs the chosen plan by
 * posting its events through the event loop. StopEncode bumps a generation counter so events
 * already queued are dropped, and LastEncodeResult reports what the script or the stop set.
 */
#include "scripted_video_engine.h"

#include <QFile>
#include <QMetaObject>

#include <utility>

namespace tevarro::testing {

namespace {

QString Number(double value)
{
    // Ten significant digits prints 2.5 as "2.5" and 5.0 as "5", so tests can match call text
    // exactly.
    return QString::number(value, 'g', 10);
}

}  // namespace

void ScriptedVideoEngine::SetOutputType(int value) { calls << QStringLiteral("OutputType=%1").arg(value); }
void ScriptedVideoEngine::SetUseOverlay(bool value) { calls << QStringLiteral("UseOverlay=%1").arg(value); }
void ScriptedVideoEngine::SetiPodProfile(int index) { calls << QStringLiteral("iPodProfile=%1").arg(index); }
void ScriptedVideoEngine::SetVideoSampleSize(int bits) { calls << QStringLiteral("VideoSampleSize=%1").arg(bits); }
void ScriptedVideoEngine::SetAspectRatio(bool value) { calls << QStringLiteral("AspectRatio=%1").arg(value); }
void ScriptedVideoEngine::SetTitle(const QString& title) { calls << QStringLiteral("Title=%1").arg(title); }

double ScriptedVideoEngine::GetMediaDuration(const QString& file)
{
    calls << QStringLiteral("GetMediaDuration(%1)").arg(file);
    return durations.value(file, 0.0);
}

void ScriptedVideoEngine::ClearClips()
{
    calls << QStringLiteral("ClearClips");
    pendingImage_.clear();
}

bool ScriptedVideoEngine::AddVideoClip(const QString& file, double start, double stop, short transition)
{
    lastClipFile = file;
    // The three-string overload fills %1 to %3 at once, then the chained arg fills %4 with the
    // transition.
    calls << QStringLiteral("AddVideoClip(%1,%2,%3,%4)").arg(file, Number(start), Number(stop)).arg(transition);
    return true;
}

bool ScriptedVideoEngine::AddAudioClip(const QString& file, double start, double stop)
{
    calls << QStringLiteral("AddAudioClip(%1,%2,%3)").arg(file, Number(start), Number(stop));
    return true;
}

bool ScriptedVideoEngine::SaveFrameImage(const QString& file, double time, const QString& image, int width,
                                         int height, short kind)
{
    calls << QStringLiteral("SaveFrameImage(%1,%2,%3,%4,%5,%6)")
                 .arg(file, Number(time), image)
                 .arg(width)
                 .arg(height)
                 .arg(kind);
    // As the real engine: the image comes into place with its video only.
    pendingImage_ = image;
    return true;
}

void ScriptedVideoEngine::Post(std::function<void()> work)
{
    // Capturing the generation now lets the queued lambda skip its work if a StopEncode has
    // incremented generation_ in the meantime.
    const int generation = generation_;
    QMetaObject::invokeMethod(
        this,
        [this, generation, work = std::move(work)] {
            if (generation == generation_)
                work();
        },
        Qt::QueuedConnection);
}

bool ScriptedVideoEngine::StartEncode(const QString& output)
{
    calls << QStringLiteral("StartEncode(%1)").arg(output);
    // The first encode gets index 0, and that index is passed to onStartEncode.
    const int index = encodesStarted++;
    // Resetting to None means a StopEncode before completion reports Stopped.
    result_ = {};
    // Taking the pending image and emptying it ties each thumbnail to one encode only.
    const QString image = std::exchange(pendingImage_, QString());
    if (onStartEncode)
        onStartEncode(index);
    switch (plan) {
    case Plan::Succeed:
        // With clipLength 5.0 this posts progress (2.5, 5) then (5, 5) before completion.
        Post([this] { emit OnProcessing(clipLength / 2, clipLength); });
        Post([this] { emit OnProcessing(clipLength, clipLength); });
        Post([this, output, image] {
            QFile file(output);
            // A real file from outputFrom is copied when given; otherwise a small placeholder is
            // written.
            if (!outputFrom.isEmpty())
                QFile::copy(outputFrom, output);
            else if (file.open(QIODevice::WriteOnly))
                file.write("mp4");
            QFile thumbnail(image);
            // An empty image path means no thumbnail is written.
            if (!image.isEmpty() && thumbnail.open(QIODevice::WriteOnly))
                thumbnail.write("\xFF\xD8 thumbnail");
            result_ = {EncodeResult::Kind::Succeeded, {}};
            emit OnComplete();
        });
        break;
    case Plan::Fail:
        Post([this] {
            result_ = {EncodeResult::Kind::Failed, QStringLiteral("scripted failure")};
            emit OnComplete();
        });
        break;
    case Plan::Hang:
        // Nothing is posted, so the result stays None until StopEncode sets Stopped.
        break;
    }
    return true;
}

void ScriptedVideoEngine::StopEncode()
{
    calls << QStringLiteral("StopEncode");
    ++generation_;
    // A stop after completion keeps Succeeded or Failed rather than overwriting it.
    if (result_.kind == EncodeResult::Kind::None)
        result_ = {EncodeResult::Kind::Stopped, {}};
}

bool ScriptedVideoEngine::PreviewPlay()
{
    calls << QStringLiteral("PreviewPlay");
    return true;
}

void ScriptedVideoEngine::PreviewPause() { calls << QStringLiteral("PreviewPause"); }
void ScriptedVideoEngine::PreviewResume() { calls << QStringLiteral("PreviewResume"); }
void ScriptedVideoEngine::PreviewStop() { calls << QStringLiteral("PreviewStop"); }

QStringList ScriptedVideoEngine::CallsStartingWith(const QString& prefix) const
{
    QStringList found;
    for (const QString& call : calls) {
        if (call.startsWith(prefix))
            found << call;
    }
    return found;
}

}  // namespace tevarro::testing
