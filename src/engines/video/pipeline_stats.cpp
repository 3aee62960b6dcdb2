/*
 * Keeps per-stage counters in atomics: nanoseconds by kind, items handled and thread processor
 * time. Each counter is added to with relaxed ordering, and only while a process-wide switch is
 * on. The switch is first set from the TEVARRO_STATS environment variable when it is first read.
 * Start records the wall and process processor time that Report measures from. Report formats one
 * line per stage from the counters, then a line of totals.
 */
#include "engines/video/pipeline_stats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tevarro::media {

namespace {

std::atomic<bool>& Switch()
{
    // The lambda runs once, on the first call to Switch. Any non-empty value other than "0" turns
    // stats on: "1" or "yes" switch them on, while "0" or an empty value leaves them off.
    static std::atomic<bool> on{[] {
        const char* value = std::getenv("TEVARRO_STATS");
        return value && *value && std::strcmp(value, "0") != 0;
    }()};
    return on;
}

int64_t CpuNs(clockid_t clock)
{
    timespec ts{};
    // A failing clock reads as 0. Through AddThreadCpu that adds nothing, and Report then prints
    // "-" for a stage whose total stays 0.
    if (clock_gettime(clock, &ts) != 0)
        return 0;
    // For example, 2 s and 500 ns give 2000000500.
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Both arrays are indexed by a stage's position in Stage, so they must list the six stages in the
// enum's order.
constexpr const char* kStageNames[] = {"demux", "decode", "filter", "video encode", "audio", "mux"};
constexpr const char* kItemNames[] = {"packets", "pictures", "pictures", "frames", "packets", "packets"};

}  // namespace

bool StageStatsOn() { return Switch().load(std::memory_order_relaxed); }
void SetStageStatsOn(bool on) { Switch().store(on, std::memory_order_relaxed); }

void StageStats::Add(Stage stage, Kind kind, Clock::time_point since)
{
    // The elapsed time is measured even when stats are off; AddNs then drops it.
    AddNs(stage, kind, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count());
}

void StageStats::AddNs(Stage stage, Kind kind, int64_t ns)
{
    if (StageStatsOn())
        figures_[size_t(stage)].ns[int(kind)].fetch_add(ns, std::memory_order_relaxed);
}

void StageStats::Count(Stage stage, int64_t items)
{
    if (StageStatsOn())
        figures_[size_t(stage)].items.fetch_add(items, std::memory_order_relaxed);
}

void StageStats::AddThreadCpu(Stage stage)
{
    if (StageStatsOn())
        figures_[size_t(stage)].cpuNs.fetch_add(CpuNs(CLOCK_THREAD_CPUTIME_ID), std::memory_order_relaxed);
}

int64_t StageStats::Ns(Stage stage, Kind kind) const
{
    return figures_[size_t(stage)].ns[int(kind)].load(std::memory_order_relaxed);
}

void StageStats::Start()
{
    start_ = Clock::now();
    startCpuNs_ = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
}

std::string StageStats::Report() const
{
    const double wall = std::chrono::duration<double>(Clock::now() - start_).count();
    const double cpu = (CpuNs(CLOCK_PROCESS_CPUTIME_ID) - startCpuNs_) / 1e9;
    std::string text = "stats: stage          busy s  wait in s  wait out s     items  thread cpu s\n";
    char line[160];
    for (size_t i = 0; i < figures_.size(); ++i) {
        const Figures& f = figures_[i];
        auto seconds = [&f](Kind kind) { return f.ns[int(kind)].load() / 1e9; };
        const int64_t cpuNs = f.cpuNs.load();
        // Stays "-" for a stage that was never given any thread processor time.
        char cpuText[24] = "-";
        if (cpuNs > 0)
            snprintf(cpuText, sizeof cpuText, "%.2f", cpuNs / 1e9);
        snprintf(line, sizeof line, "stats: %-12s %8.2f %10.2f %11.2f %9lld %-8s %s\n", kStageNames[i],
                 seconds(Kind::Busy), seconds(Kind::WaitFront), seconds(Kind::WaitBack),
                 static_cast<long long>(f.items.load()), kItemNames[i], cpuText);
        text += line;
    }
    snprintf(line, sizeof line, "stats: wall %.2f s, processor %.2f s (all threads, the decoder's own included)\n",
             wall, cpu);
    text += line;
    return text;
}

}  // namespace tevarro::media
