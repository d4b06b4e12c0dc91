// The console report of a benchmark binary, plus a table printed at the end:
// each figure beside a reference measured in the same run, as a ratio. The
// machines these run on are shared and noisy; a ratio between two runs made
// seconds apart says more than either figure alone.
#ifndef VELBRIN_BENCH_BENCH_REPORT_H
#define VELBRIN_BENCH_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Records bytes per second by run name ("BM_Name" or "BM_Name/arg").
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the mean is the value kept; a skipped run is no rate.
            if ((run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") || run.error_occurred) {
                continue;
            }
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) {
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) {
                    name += "/" + run.run_name.args;
                }
                rates_[name] = it->second.value;
            }
        }
    }

    double rate(const std::string& name) const {
        const auto it = rates_.find(name);
        return it == rates_.end() ? 0.0 : it->second;
    }

    static void header(const char* title, const char* reference) {
        std::printf("\n%-40s %12s %12s\n", title, "MB/s (1e6)", reference);
    }

    // A figure and its ratio to the reference; "n/a" where either was not run.
    static void line(const std::string& label, double value, double reference) {
        if (value <= 0) {
            std::printf("%-40s %12s %12s\n", label.c_str(), "n/a", "n/a");
        } else if (reference <= 0) {
            std::printf("%-40s %12.1f %12s\n", label.c_str(), value / 1e6, "n/a");
        } else {
            std::printf("%-40s %12.1f %12.3f\n", label.c_str(), value / 1e6, value / reference);
        }
    }

private:
    std::map<std::string, double> rates_;
};

// Runs the registered benchmarks with the reporter, then summary(reporter).
template <class Summary>
int runWithSummary(int argc, char** argv, Summary&& summary) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summary(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench

#endif
