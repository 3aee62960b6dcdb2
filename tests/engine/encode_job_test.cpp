// The encode job itself, past the engine: what it does when the system
// refuses it a thread.
#include "engines/video/encode_job.h"
#include "engines/video/still_image.h"
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <system_error>

namespace tevarro::test {
namespace {

struct Ended {
    EncodeResult result;
    double duration = 0.0;
};

// Runs one encode of `source` into `folder`, with a thumbnail waiting
// beside it, where the `failAt`-th thread start (1: the controller; 2 to 5:
// the stages; 0: none) finds the system out of threads.
Ended EncodeWithThreadFailure(const QString& source, const QDir& folder, int failAt)
{
    media::EncodeRequest request;
    request.video = {source, 0.0, 2.0};
    request.hasAudio = true;
    request.audio = request.video;
    request.output = folder.filePath(QStringLiteral("out.mp4"));
    request.still = media::WriteStillBeside(folder.filePath(QStringLiteral("out.THM")), "not really a JPEG");
    EXPECT_TRUE(request.still.error.empty()) << request.still.error;

    std::promise<Ended> ended;
    auto done = [&ended](const EncodeResult& result, double duration) { ended.set_value({result, duration}); };
    media::EncodeJob job(std::move(request), nullptr, done);
    std::atomic<int> starts{0};
    job.SetThreadStarter([&starts, failAt](std::function<void()> body) {
        if (++starts == failAt)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    });
    job.Start();
    std::future<Ended> result = ended.get_future();
    EXPECT_EQ(result.wait_for(std::chrono::seconds(90)), std::future_status::ready);
    job.Stop();
    return result.get();
}

TEST(EncodeJob, AThreadThatCannotStartFailsTheEncodeWithAReasonAndLeavesNothing)
{
    const QString source = Clip16x9(3.0);
    ASSERT_FALSE(source.isEmpty());
    const std::string refused = std::make_error_code(std::errc::resource_unavailable_try_again).message();
    struct Case {
        const char* what;
        int failAt;
    } cases[] = {
        {"the controller", 1},
        {"the demuxer, first of the stages", 2},
        {"the filters, with the demuxer running", 3},
        {"the sound, with the picture's stages running", 5},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QDir folder(dir.path());
        const Ended ended = EncodeWithThreadFailure(source, folder, c.failAt);
        EXPECT_EQ(ended.result.kind, EncodeResult::Kind::Failed) << c.what;
        EXPECT_EQ(ended.result.message.toStdString(), "cannot start a thread for the encode: " + refused)
            << c.what;
        EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList())
            << c.what;
    }

    // The same job with threads to spare converts, thumbnail and all.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    const Ended ended = EncodeWithThreadFailure(source, folder, 0);
    EXPECT_EQ(ended.result.kind, EncodeResult::Kind::Succeeded) << ended.result.message.toStdString();
    EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name), QStringList({"out.THM", "out.mp4"}));
    EXPECT_NEAR(ended.duration, 2.0, 1e-9);
}

}  // namespace
}  // namespace tevarro::test
