// The live analysis of one frame, as the view asks for it, in each contrast mode.

#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "ConversionTable.h"
#include "FrameAnalysis.h"
#include "PixelConversion.h"

namespace bench {
namespace {

// The lit scene's currents as the worker converts them (100 nA range, positive).
std::vector<double> sceneCurrents() {
    const std::vector<unsigned char> frame = sceneFrame();
    const ConversionTable table(PixelConversion(true, 7296 * 12.5, 9.6, 100));
    std::vector<double> currents(wire::pixelCount);
    table.currents(frame.data(), currents.size(), currents.data());
    return currents;
}

// What a view with two regions, two pins and a selected pixel asks on every frame.
AnalysisRequest viewRequest(ContrastMode mode) {
    AnalysisRequest request;
    request.regions = {QRect(8, 8, 16, 16), QRect(40, 30, 8, 8)};
    request.pins = {QPoint(10, 50), QPoint(49, 31)};
    request.selected = QPoint(32, 31);
    request.contrast = mode;
    request.wantPicture = true;
    request.histogramBins = 128;
    return request;
}

void analyze(benchmark::State &state, ContrastMode mode) {
    const std::vector<double> currents = sceneCurrents();
    const AnalysisRequest request = viewRequest(mode);
    AnalysisResult result;
    std::vector<double> scratch;
    for (auto _ : state) {
        FrameAnalysis::analyze(currents.data(), 100.0, true, request, result, scratch);
        benchmark::DoNotOptimize(result.histogram.data());
        benchmark::DoNotOptimize(result.picture.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

void registerAnalysisBenchmarks() {
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("analysis/range", analyze, ContrastMode::Range)->Unit(benchmark::kMicrosecond)->UseRealTime();
    RegisterBenchmark("analysis/minmax", analyze, ContrastMode::MinMax)->Unit(benchmark::kMicrosecond)->UseRealTime();
    RegisterBenchmark("analysis/percentile", analyze, ContrastMode::Percentile)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}

}  // namespace bench
