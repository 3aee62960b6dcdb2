// Measures the window's responsiveness with the real engine and skin:
//   add      time per file to add a folder of short clips through DoAddFolder
//   batch    UI-thread CPU while a batch converts, the gap between rows, and
//            how long "stop" takes
//   preview  first frame after "play", first frame after letting go of the
//            bar, and how long "timestop" takes
// Usage: tevarro_app_bench SKIN_DIR CLIPS_DIR BATCH_DIR PREVIEW_CLIP
#include "app/dir/dir.h"
#include "app/main_window.h"
#include "app/hint.h"
#include "engines/skin/skin_engine.h"
#include "engines/video/ffmpeg_video_engine.h"
#include "preview/preview.h"
#include "harness.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace tevarro;

namespace {

// CPU time used by the calling thread alone, in seconds. main runs every benchmark on the UI
// thread, so the difference between two readings is that thread's CPU time for whatever ran
// between them, not wall time.
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Takes the vector by value, so sorting leaves the caller's copy as it was. For an even count it
// returns the upper of the two middle values: {4,1,3,2} sorts to {1,2,3,4} and gives values[2] =
// 3. An empty vector gives 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Each instance keeps its settings file in its own temporary directory, so runs share no settings
// and the file goes away with the Window. The directory exists before the constructor body calls
// Open.
struct Window : testing::WindowRig<SkinEngine, FfmpegVideoEngine> {
    QTemporaryDir settings;

    explicit Window(const QString& skinDir) { Open({skinDir, settings.filePath(QStringLiteral("quillmoor.ini"))}); }

    // Runs the event loop until done() holds or ms milliseconds pass, so queued signals such as
    // preview frames get delivered. Each pass is bounded to 5 ms, so the deadline is checked
    // often. With a predicate that is always false, it becomes a plain wait that still handles
    // events.
    void WaitFor(const std::function<bool()>& done, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
};

void BenchAdd(const QString& skinDir, const QString& clips)
{
    std::vector<double> perFile;
    int rows = 0;
    // Each run uses a fresh window, so no run starts with the previous run's rows.
    for (int run = 0; run < 3; ++run) {
        Window w(skinDir);
        w.prompter.folder = clips;
        QElapsedTimer clock;
        clock.start();
        w.window->DoAddFolder();
        rows = w.window->Jobs().RowCount();
        // The time per file is the elapsed milliseconds over the rows added: 600 ms for 40 rows
        // gives 15 ms. max(rows, 1) avoids a division by zero when nothing was added. The printed
        // count comes from the last run.
        perFile.push_back(clock.nsecsElapsed() / 1e6 / std::max(rows, 1));
    }
    std::printf("add: %d files, median %.2f ms per file (target <= 20 ms)\n", rows, Median(perFile));
}

void BenchBatch(const QString& skinDir, const QString& sources)
{
    Window w(skinDir);
    QTemporaryDir out;
    // Converted files go into the temporary directory and are removed with it.
    w.window->ed_output()->setText(out.path());
    w.prompter.folder = sources;
    w.window->DoAddFolder();

    // Gaps between one row's completion and the next row's first progress
    // report: an upper bound of the time the batch takes to start a row.
    std::vector<double> gaps;
    QElapsedTimer sinceComplete;
    // Each completion restarts the clock. The first row's progress reports are not counted,
    // because the clock is not yet valid then.
    QObject::connect(&w.engine, &VideoEngine::OnComplete, w.window.get(), [&] { sinceComplete.start(); });
    QObject::connect(&w.engine, &VideoEngine::OnProcessing, w.window.get(), [&](double, double) {
        if (sinceComplete.isValid()) {
            gaps.push_back(sinceComplete.nsecsElapsed() / 1e6);
            // Invalidating the clock makes only the first report after a completion count; the
            // later reports of the same row are ignored.
            sinceComplete.invalidate();
        }
    });

    QElapsedTimer wall;
    wall.start();
    // The readings bracket DoConvert, so they cover what runs on this thread until it returns. The
    // percentage is CPU over wall time: 0.3 s of CPU in 12 s is 2.5%.
    const double cpuBefore = ThreadCpuSeconds();
    w.window->DoConvert();
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    const double seconds = wall.nsecsElapsed() / 1e9;
    std::printf("batch: %d rows in %.2f s, UI thread CPU %.2f s = %.1f%% of a core (target <= 5%%)\n",
                w.window->Jobs().RowCount(), seconds, cpu, 100.0 * cpu / seconds);
    if (!gaps.empty())
        std::printf("batch: between rows, median %.1f ms, worst %.1f ms (first progress report after "
                    "the previous completion; target <= 100 ms)\n",
                    Median(gaps), *std::max_element(gaps.begin(), gaps.end()));

    // "stop" while a row converts.
    std::vector<double> stops;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer took;
        QMetaObject::Connection once;
        // The connection is declared first so the lambda can see it and disconnect itself before
        // stopping, which makes each run stop only once. If no report passes 0.5 while Converting,
        // nothing is pushed.
        once = QObject::connect(&w.engine, &VideoEngine::OnProcessing, w.window.get(), [&](double position, double) {
            if (position > 0.5 && w.window->State().Converting) {
                QObject::disconnect(once);
                took.start();
                w.window->DoStopConvert();
                stops.push_back(took.nsecsElapsed() / 1e6);
            }
        });
        w.window->DoConvert();
    }
    std::printf("batch: stop took median %.1f ms (target <= 500 ms)\n", Median(stops));
}

void BenchPreview(const QString& skinDir, const QString& clip)
{
    Window w(skinDir);
    w.prompter.files = QStringList{clip};
    w.window->DoAddFiles();
    bool framed = false;
    QObject::connect(&w.engine, &VideoEngine::OnPreviewFrame, w.window.get(), [&](const QImage&) { framed = true; });
    ISkinObject* bar = w.skin.GetSkinForm(w.window.get())->FindObject(QStringLiteral("bar"));
    auto* barPosition = QueryInterface<ISkinScrollBar>(bar);

    std::vector<double> first;
    std::vector<double> seek;
    std::vector<double> stop;
    for (int run = 0; run < 5; ++run) {
        // Each run rewinds the bar, so "play" starts from the same place every time.
        barPosition->SetPosition(0);
        framed = false;
        QElapsedTimer clock;
        clock.start();
        w.window->DoPlay();
        // A frame that never arrives is recorded as roughly the 3000 ms limit.
        w.WaitFor([&] { return framed; }, 3000);
        first.push_back(clock.nsecsElapsed() / 1e6);
        w.WaitFor([] { return false; }, 300);

        w.window->Previewer().Skin1MouseDown(bar);
        // Each run releases the bar at a different place: 2000, 3500, 5000, 6500, then 8000.
        barPosition->SetPosition(2000 + 1500 * run);
        // framed is cleared after the bar moves, so only frames delivered after the release count.
        framed = false;
        clock.restart();
        w.window->Previewer().Skin1MouseUp(bar);
        w.WaitFor([&] { return framed; }, 3000);
        seek.push_back(clock.nsecsElapsed() / 1e6);
        w.WaitFor([] { return false; }, 300);

        clock.restart();
        w.window->DoStopPlay();
        stop.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("preview: first frame after play, median %.1f ms (target <= 300 ms)\n", Median(first));
    std::printf("preview: first frame after letting go of the bar, median %.1f ms (target <= 300 ms)\n",
                Median(seek));
    std::printf("preview: timestop took median %.1f ms\n", Median(stop));
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Keeps the windows that each run creates and destroys from asking the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SKIN_DIR CLIPS_DIR BATCH_DIR PREVIEW_CLIP\n", argv[0]);
        // Exit status 2 means wrong arguments. The benchmarks then run in order, each on its own
        // windows.
        return 2;
    }
    const QString skinDir = QString::fromLocal8Bit(argv[1]);
    BenchAdd(skinDir, QString::fromLocal8Bit(argv[2]));
    BenchBatch(skinDir, QString::fromLocal8Bit(argv[3]));
    BenchPreview(skinDir, QString::fromLocal8Bit(argv[4]));
    return 0;
}
