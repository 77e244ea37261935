// A console reporter that also prints, at the end of a run, the ratio of
// chosen benchmark pairs, so that a stage's cost against its own FFT work is
// read from one run on a noisy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hushkeel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Ratio {
        std::string numerator;
        std::string denominator;
        double goal;  // the ratio should stay at or below this
    };

    explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions the median stands for the benchmark.
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                cpu_time_[run.run_name.str()] = run.GetAdjustedCPUTime();
                has_median_[run.run_name.str()] = true;
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !has_median_[run.run_name.str()]) {
                cpu_time_[run.run_name.str()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Ratio& ratio : ratios_) {
            const auto num = cpu_time_.find(ratio.numerator);
            const auto den = cpu_time_.find(ratio.denominator);
            if (num == cpu_time_.end() || den == cpu_time_.end() || den->second <= 0.0) {
                continue;
            }
            const double value = num->second / den->second;
            std::printf("ratio %s / %s = %.2f (goal <= %.2f): %s\n", ratio.numerator.c_str(),
                        ratio.denominator.c_str(), value, ratio.goal, value <= ratio.goal ? "met" : "NOT MET");
        }
        std::fflush(stdout);
    }

private:
    std::vector<Ratio> ratios_;
    std::map<std::string, double> cpu_time_;
    std::map<std::string, bool> has_median_;
};

// Runs the registered benchmarks with the ratio reporter.
inline int run_with_ratios(int argc, char** argv, std::vector<RatioReporter::Ratio> ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace hushkeel::bench
