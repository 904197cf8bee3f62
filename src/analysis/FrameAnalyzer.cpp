/*
 * Runs FrameAnalysis on frames taken from a FrameTap on its own jthread and hands the newest
 * result to the view. run loops on take, copies the shared request only when its generation
 * changed, analyses, and publishes under m_resultMutex; takeLatest swaps the result out and drains
 * the trace samples. Storage circulates by swaps between the tap's frame, the worker's
 * AnalyzedFrame and m_latest. The request and the results have separate mutexes, so setting a
 * request never waits on a publish.
 */
#include "FrameAnalyzer.h"

#include <cmath>
#include <utility>

namespace {

constexpr int kSide = 64;

}  // namespace

FrameAnalyzer::FrameAnalyzer(std::shared_ptr<FrameTap> tap, QObject *parent) : QObject(parent), m_tap(std::move(tap)) {}

FrameAnalyzer::~FrameAnalyzer() {
    stop();
}

void FrameAnalyzer::start() {
    if (m_thread.joinable()) {
        return;
    }
    m_tap->setWanted(true);
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void FrameAnalyzer::stop() {
    if (!m_thread.joinable()) {
        return;
    }
    m_tap->setWanted(false);
    // The stop token passed to take in run is what lets the loop end; join then waits for it, and
    // the empty jthread makes start usable again.
    m_thread.request_stop();
    m_thread.join();
    m_thread = std::jthread();
}

void FrameAnalyzer::setRequest(const AnalysisRequest &request) {
    std::lock_guard lock(m_requestMutex);
    m_request = request;
    // The worker starts at generation 0 against 1 here, so the first frame always copies the
    // request.
    ++m_requestGeneration;
}

bool FrameAnalyzer::takeLatest(AnalyzedFrame &frame, std::vector<TraceSample> &samples) {
    std::lock_guard lock(m_resultMutex);
    // Cleared so the next publish emits analysed() again.
    m_signalled = false;
    samples.insert(samples.end(), std::make_move_iterator(m_samples.begin()), std::make_move_iterator(m_samples.end()));
    m_samples.clear();
    if (!m_fresh) {
        return false;
    }
    // The caller's old frame becomes m_latest, whose storage the next publish swaps back to the
    // worker.
    std::swap(frame, m_latest);
    m_fresh = false;
    return true;
}

void FrameAnalyzer::run(std::stop_token stop) {
    FrameTap::Frame frame;
    AnalysisRequest request;
    std::uint64_t generation = 0;
    AnalyzedFrame analyzed;
    while (m_tap->take(frame, stop)) {
        refreshRequest(request, generation);
        if (analyse(frame, request, analyzed)) {
            publish(analyzed);
        }
        // Counts skipped frames as well as analysed ones.
        m_taken.fetch_add(1);
    }
}

void FrameAnalyzer::refreshRequest(AnalysisRequest &request, std::uint64_t &generation) {
    std::lock_guard lock(m_requestMutex);
    if (generation != m_requestGeneration) {
        request = m_request;
        generation = m_requestGeneration;
    }
}

bool FrameAnalyzer::analyse(FrameTap::Frame &frame, const AnalysisRequest &request, AnalyzedFrame &into) {
    // FrameAnalysis reads 64 × 64 values unchecked, so a short frame is skipped here.
    if (frame.currents.size() != static_cast<std::size_t>(kSide * kSide)) {
        return false;
    }
    FrameAnalysis::analyze(frame.currents.data(), frame.rangeNa, frame.positive, request, into.result, m_scratch);
    into.number = frame.number;
    into.capture = frame.capture;
    into.seconds = frame.seconds;
    into.rangeNa = frame.rangeNa;
    into.positive = frame.positive;
    // The frame's storage goes with its analysis; the tap gets the analysis's old storage back.
    std::swap(into.currents, frame.currents);
    return true;
}

void FrameAnalyzer::publish(AnalyzedFrame &analyzed) {
    TraceSample sample;
    sample.capture = analyzed.capture;
    sample.seconds = analyzed.seconds;
    sample.values.reserve(analyzed.result.regions.size() + analyzed.result.pinValues.size());
    for (const RegionStatistics &region : analyzed.result.regions) {
        // A region with no number yields NaN, keeping each trace's index fixed.
        sample.values.push_back(region.pixels > 0 ? region.mean : std::nan(""));
    }
    sample.values.insert(sample.values.end(), analyzed.result.pinValues.begin(), analyzed.result.pinValues.end());
    bool signal = false;
    {
        std::lock_guard lock(m_resultMutex);
        std::swap(m_latest, analyzed);
        m_fresh = true;
        if (m_samples.size() >= kMaxWaitingSamples) {
            // When full, the older half goes: at 100000 waiting, 50000 are erased and the push
            // leaves 50001.
            m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(m_samples.size() / 2));
        }
        m_samples.push_back(std::move(sample));
        // Signals only when no signal is pending, whatever the number of publishes before the next
        // takeLatest.
        signal = !std::exchange(m_signalled, true);
    }
    if (signal) {
        emit analysed();
    }
}
