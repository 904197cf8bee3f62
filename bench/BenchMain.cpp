// The performance suite: Google Benchmark's own table of every run, then one table of the figures that
// matter beside their targets. Run it through scripts/bench.sh (Release build, offscreen).

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <QApplication>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "BenchSupport.h"

namespace {

// None prints a figure with an empty target column; Below passes only when the value is strictly
// under the target, and AtLeast passes when the value equals or exceeds it.
enum class Goal { None, Below, AtLeast };
// Which time a target is held against. The thread's CPU time is the work itself, however busy the machine
// is; wall time is what a user waits for, and what counts where other threads or the disk take part.
enum class Judged { Cpu, Wall };

// One line of the summary: a benchmark's times per iteration (no counter) or one of its counters.
struct Figure {
    // Matched against the run's function name, so several figures can share one benchmark
    // (stream/unpaced has five), each picking its own counter.
    const char *benchmark;
    const char *counter;  // nullptr: time per iteration
    const char *title;
    // For counters the unit is only printed; for times it also picks the scale through secondsTo.
    const char *unit;  // for times: "us", "ms" or "s"
    Goal goal = Goal::None;
    // Given in the figure's unit and compared after scaling, so 20 with "us" means 20 microseconds
    // per iteration.
    double target = 0;
    Judged judged = Judged::Cpu;
};

// The summary follows this order, not the order the benchmarks ran in; a figure whose benchmark
// did not run, failed or lacks the counter is left out of the table.
const std::vector<Figure> kFigures = {
    {"cut", nullptr, "Cut one record out of the stream", "us"},
    {"convert/formula", nullptr, "Convert 4096 codes, formula", "us"},
    {"convert/table", nullptr, "Convert 4096 codes, table", "us"},
    {"convert/table_rebuild", nullptr, "Rebuild the table (on a settings change)", "us"},
    {"render/plain", nullptr, "Render, plain", "us"},
    {"render/calibrated", nullptr, "Render, calibrated", "us"},
    {"render/plain_recording", nullptr, "Render, plain, recording on", "us"},
    {"render/calibrated_recording", nullptr, "Render, calibrated, recording on", "us"},
    {"per_frame_host_work", nullptr, "Per-frame host work (cut, pixel, render, signal)", "us", Goal::Below, 5},
    {"per_frame_signals", nullptr, "  of which the frame's queued signal", "us"},
    {"calibration/step", nullptr, "Calibration step", "us", Goal::Below, 20, Judged::Wall},
    {"calibration/reduction", nullptr, "Calibration reduction", "ms", Goal::Below, 2, Judged::Wall},
    {"csv/1000_frames_current", nullptr, "1000-frame CSV file, currents", "s", Goal::Below, 0.25, Judged::Wall},
    {"csv/1000_frames_gray", nullptr, "1000-frame CSV file, gray levels", "s", Goal::Below, 0.25, Judged::Wall},
    {"png/one_picture", nullptr, "One PNG picture", "us"},
    {"video/one_frame", nullptr, "One video frame", "us"},
    {"display/upright", nullptr, "Window picture path, upright", "us"},
    {"display/rotated_mirrored", nullptr, "Window picture path, rotated and mirrored", "us"},
    {"display/scale_into_window_429", nullptr, "Picture scaled into the window, 429 px square", "us"},
    {"display/scaled_label_429", nullptr, "  as a scaled label drew it before", "us"},
    {"display/scale_into_window_751", nullptr, "Picture scaled into the window, 751 px (scale 1.75)", "us"},
    {"display/scaled_label_751", nullptr, "  as a scaled label drew it before", "us"},
    {"analysis/range", nullptr, "Live analysis of a frame, fixed range", "us", Goal::Below, 20},
    {"analysis/minmax", nullptr, "Live analysis of a frame, min-max", "us", Goal::Below, 20},
    {"analysis/percentile", nullptr, "Live analysis of a frame, percentiles", "us", Goal::Below, 20},
    {"simulator/record", nullptr, "Simulated instrument: make and hand over one record", "us"},
    {"stream/unpaced", "fps", "Unpaced end to end: frames per second", "/s", Goal::AtLeast, 5000},
    {"stream/unpaced", "cpu_us_per_frame", "Unpaced end to end: CPU time per frame", "us"},
    {"stream/unpaced", "cpu_share_pct", "Unpaced end to end: process CPU, % of one core", "%"},
    {"stream/unpaced", "latency_p50_us", "Unpaced: last byte to picture signal, median", "us"},
    {"stream/unpaced", "latency_p99_us", "Unpaced: last byte to picture signal, p99", "us"},
    {"stream/unpaced_calibrated", "fps", "Unpaced, calibrated: frames per second", "/s"},
    {"stream/paced_77fps", "fps", "Paced: frames per second", "/s"},
    {"stream/paced_77fps", "cpu_us_per_frame", "Paced: CPU time per frame", "us"},
    {"stream/paced_77fps", "cpu_share_pct", "Paced ~77 fps: process CPU, % of one core", "%", Goal::Below, 2},
    {"stream/paced_77fps", "latency_p50_us", "Paced: last byte to picture signal, median", "us"},
    {"stream/paced_77fps", "latency_p99_us", "Paced: last byte to picture signal, p99", "us", Goal::Below, 1000},
};

// Factor from seconds to the unit: "us" gives 1e6, "ms" 1e3, and any other unit, "s" included,
// stays in seconds.
double secondsTo(const std::string &unit) {
    if (unit == "us") {
        return 1e6;
    }
    if (unit == "ms") {
        return 1e3;
    }
    return 1.0;
}

std::string number(double value) {
    char text[32];
    // Fewer decimals as the value grows: 1234.5 prints "1235", 12.34 prints "12.3", 1.234 prints
    // "1.23".
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
    return text;
}

// Google Benchmark's console table as usual, then the figures with their targets.
class TargetReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so a saved run reads cleanly.
    TargetReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    // Only plain iteration runs that finished without error are kept, so aggregate rows are
    // ignored; a later run with the same name replaces an earlier one.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                m_runs.insert_or_assign(run.run_name.function_name, run);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::FILE *out = stdout;
        // Flushed so this table follows the console reporter's own output, not ahead of it.
        std::fflush(out);
        std::fprintf(out, "\n%-52s %12s %12s   %-20s %s\n", "Figure", "Wall", "CPU", "Target", "");
        std::fprintf(out, "%s\n", std::string(108, '-').c_str());
        for (const Figure &figure : kFigures) {
            const auto found = m_runs.find(figure.benchmark);
            if (found == m_runs.end()) {
                continue;
            }
            const Run &run = found->second;
            std::string wall;
            std::string cpu;
            double value = 0;
            if (figure.counter == nullptr) {
                // Accumulated times are seconds over all iterations: 0.5 s over 100000 iterations
                // with "us" gives a scale of 1e6 / 100000 = 10, so 5 us per iteration.
                const double scale = secondsTo(figure.unit) / static_cast<double>(run.iterations);
                const double wallValue = run.real_accumulated_time * scale;
                const double cpuValue = run.cpu_accumulated_time * scale;
                wall = number(wallValue) + " " + figure.unit;
                cpu = number(cpuValue) + " " + figure.unit;
                // Both times are printed, but only the clock named by judged is held against the
                // target.
                value = figure.judged == Judged::Cpu ? cpuValue : wallValue;
            } else {
                // A counter is shown once, in the Wall column, and the CPU column stays empty.
                const auto counter = run.counters.find(figure.counter);
                if (counter == run.counters.end()) {
                    continue;
                }
                value = counter->second.value;
                wall = number(value) + " " + figure.unit;
            }
            std::string target;
            std::string verdict;
            if (figure.goal != Goal::None) {
                // Below is strict: a 5 us target against 5.00 us is missed.
                const bool met = figure.goal == Goal::Below ? value < figure.target : value >= figure.target;
                if (figure.counter == nullptr) {
                    // Only time figures say which clock was judged; a counter has just one value.
                    target = figure.judged == Judged::Cpu ? "CPU " : "wall ";
                }
                target += (figure.goal == Goal::Below ? "< " : ">= ") + number(figure.target) + " " + figure.unit;
                verdict = met ? "met" : "MISSED";
            }
            std::fprintf(out, "%-52s %12s %12s   %-20s %s\n", figure.title, wall.c_str(), cpu.c_str(), target.c_str(),
                         verdict.c_str());
        }
        std::fflush(out);
    }

private:
    // Benchmark name to its last kept run, filled during the runs and read once in Finalize.
    std::map<std::string, Run> m_runs;
};

}  // namespace

// Runs every benchmark, or those a filter selects, then prints the summary; the exit code does not
// depend on whether targets were met.
int main(int argc, char *argv[]) {
    // Google Benchmark takes its own flags out of argv first, so QApplication below sees only what
    // is left; any argument still unrecognised ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The window's picture path needs a GUI application; no screen is needed for it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Created before any benchmark runs, since the display benchmarks make pixmaps and need a GUI
    // application.
    QApplication app(argc, argv);
    // Debug output of the vantiko categories is switched off so it does not mix with the tables.
    QLoggingCategory::setFilterRules(QStringLiteral("vantiko.*.debug=false"));
    // The worker loads and stores its settings; keep the user's store out of it.
    QTemporaryDir settings;
    // Both formats are pointed at the temporary folder, which is removed when main returns, so
    // whatever the worker stores goes with it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());

    // Registration order is run order; the summary's order comes from kFigures.
    bench::registerFrameBenchmarks();
    bench::registerFileBenchmarks();
    bench::registerDisplayBenchmarks();
    bench::registerStreamBenchmarks();
    bench::registerAnalysisBenchmarks();

    TargetReporter reporter;
    // The reporter prints each run as it finishes and the target table once, in Finalize, after
    // the last run.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
