// hushkeel-render's wall time from start to exit, on a machine seeing the
// program for the first time (no FFT wisdom yet) and on later runs (wisdom
// saved by an earlier run), for a 1 s and a 60 s stereo file at 48 kHz. The
// processor time the program used is reported beside it: on this shared
// machine, wall time also counts the time other programs held the cores.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int RATE = 48000;
constexpr double SHORT_S = 1.0;
constexpr double LONG_S = 60.0;
constexpr double SHORT_GOAL_MS = 50.0;
constexpr double LONG_GOAL_X = 120.0;

const fs::path& work_dir() {
    static const fs::path dir = fs::temp_directory_path() / ("hushkeel-render-bench-" + std::to_string(getpid()));
    return dir;
}

// Two steady tones, 440 Hz left and 1250 Hz right, at 0.3: nothing is cut.
fs::path two_tones(double seconds) {
    const fs::path file = work_dir() / ("tones-" + std::to_string(static_cast<int>(seconds)) + "s.wav");
    if (fs::exists(file)) {
        return file;
    }
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
    if (sound == nullptr) {
        throw std::runtime_error("cannot write " + file.string());
    }
    const auto frames = static_cast<std::size_t>(seconds * RATE);
    std::vector<float> block(2 * static_cast<std::size_t>(RATE));
    for (std::size_t start = 0; start < frames; start += RATE) {
        for (std::size_t i = 0; i < RATE; ++i) {
            const double t = static_cast<double>(start + i) / RATE;
            block[2 * i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
            block[2 * i + 1] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 1250.0 * t));
        }
        sf_writef_float(sound, block.data(), static_cast<sf_count_t>(std::min<std::size_t>(RATE, frames - start)));
    }
    sf_close(sound);
    return file;
}

double children_cpu_s() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Renders `input` with the program's caches in `cache`; adds the processor
// time it used to the "cpu_ms" counter.
void render(const fs::path& input, const fs::path& cache, benchmark::State& state) {
    setenv("HUSHKEEL_CACHE_DIR", cache.c_str(), 1);
    const std::string command = "\"" HUSHKEEL_RENDER_EXE "\" \"" + input.string() + "\" \"" +
                                (work_dir() / "out.wav").string() + "\" 2>/dev/null";
    const double cpu_before_s = children_cpu_s();
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("hushkeel-render failed");
    }
    state.counters["cpu_ms"].value += 1000.0 * (children_cpu_s() - cpu_before_s);
}

// The first run on a machine: every iteration starts without wisdom.
void BM_RenderFirstRun(benchmark::State& state, double seconds) {
    const fs::path input = two_tones(seconds);
    const fs::path cache = work_dir() / "first-run-cache";
    state.counters["cpu_ms"] = benchmark::Counter(0.0, benchmark::Counter::kAvgIterations);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(cache);
        state.ResumeTiming();
        render(input, cache, state);
    }
}

// Later runs: the wisdom of an earlier run is there.
void BM_RenderLaterRun(benchmark::State& state, double seconds) {
    const fs::path input = two_tones(seconds);
    const fs::path cache = work_dir() / "later-run-cache";
    render(input, cache, state);
    state.counters["cpu_ms"] = benchmark::Counter(0.0, benchmark::Counter::kAvgIterations);
    for (auto _ : state) {
        render(input, cache, state);
    }
}

BENCHMARK_CAPTURE(BM_RenderFirstRun, 1s, SHORT_S)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_RenderLaterRun, 1s, SHORT_S)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderFirstRun, 60s, LONG_S)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_RenderLaterRun, 60s, LONG_S)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Prints the start-up goals against the measured wall times (medians with
// --benchmark_repetitions).
class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && run.iterations > 0 && !median_seen_[name])) {
                // Seconds per run, of wall time and of processor time.
                wall_s_[name] = run.GetAdjustedRealTime() / 1000.0;
                const auto cpu = run.counters.find("cpu_ms");
                cpu_s_[name] = cpu == run.counters.end() ? 0.0 : cpu->second.value / 1000.0;
                median_seen_[name] = median_seen_[name] || median;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto found = [this](const char* name) { return wall_s_.count(name) != 0; };
        if (found("BM_RenderFirstRun/1s")) {
            std::printf("first run, %.0f s file: %.0f ms (processor %.0f ms)\n", SHORT_S,
                        1000.0 * wall_s_["BM_RenderFirstRun/1s"], 1000.0 * cpu_s_["BM_RenderFirstRun/1s"]);
        }
        if (found("BM_RenderLaterRun/1s")) {
            const double ms = 1000.0 * wall_s_["BM_RenderLaterRun/1s"];
            std::printf("later run, %.0f s file: %.1f ms (processor %.1f ms) (goal < %.0f ms): %s\n", SHORT_S, ms,
                        1000.0 * cpu_s_["BM_RenderLaterRun/1s"], SHORT_GOAL_MS, ms < SHORT_GOAL_MS ? "met" : "NOT MET");
        }
        if (found("BM_RenderFirstRun/60s")) {
            std::printf("first run, %.0f s file: %.0fx real time (%.0fx of processor time)\n", LONG_S,
                        LONG_S / wall_s_["BM_RenderFirstRun/60s"], LONG_S / cpu_s_["BM_RenderFirstRun/60s"]);
        }
        if (found("BM_RenderLaterRun/60s")) {
            const double speed = LONG_S / wall_s_["BM_RenderLaterRun/60s"];
            std::printf("later run, %.0f s file: %.0fx real time (%.0fx of processor time) (goal >= %.0fx): %s\n",
                        LONG_S, speed, LONG_S / cpu_s_["BM_RenderLaterRun/60s"], LONG_GOAL_X,
                        speed >= LONG_GOAL_X ? "met" : "NOT MET");
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> wall_s_;
    std::map<std::string, double> cpu_s_;
    std::map<std::string, bool> median_seen_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    fs::create_directories(work_dir());
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fs::remove_all(work_dir());
    return 0;
}
