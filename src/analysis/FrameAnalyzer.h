#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <QObject>

#include "FrameAnalysis.h"
#include "FrameTap.h"

// One frame as the analysis view shows it: what the frame was, its analysis, and the frame's currents.
struct AnalyzedFrame {
    std::uint64_t number = 0;  // the tap's number of the frame
    int capture = 0;           // the capture it belongs to
    double seconds = 0;        // since that capture started
    double rangeNa = 0;
    bool positive = true;
    AnalysisResult result;
    std::vector<double> currents;  // the frame's currents, nA
};

// One point of every trace: the regions' means, then the pinned pixels' currents, at one frame.
struct TraceSample {
    int capture = 0;
    double seconds = 0;
    std::vector<double> values;
};

// Analyses the newest frame of the session's tap on a thread of its own, so the window's thread only shows
// the results. A frame that arrives while one is analysed replaces the one waiting; every analysed frame
// adds a trace sample, and the newest analysis waits for the view, which hears of it by one queued signal
// at a time however many frames are analysed meanwhile.
class FrameAnalyzer : public QObject {
    Q_OBJECT

public:
    explicit FrameAnalyzer(std::shared_ptr<FrameTap> tap, QObject *parent = nullptr);
    // Stops the thread first.
    ~FrameAnalyzer() override;

    // Asks the tap for frames and analyses them; stop() ends that (and joins the thread).
    void start();
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

    // What to work out from the next frame on.
    void setRequest(const AnalysisRequest &request);
    // The newest analysed frame, swapped into `frame`, and the trace samples since the last call appended to
    // `samples`; false when no frame has been analysed since.
    bool takeLatest(AnalyzedFrame &frame, std::vector<TraceSample> &samples);
    // Frames taken from the tap, analysed or (malformed) skipped.
    std::uint64_t framesTaken() const { return m_taken.load(); }

    // Trace samples kept for a view that does not take them; older ones are dropped.
    static constexpr std::size_t kMaxWaitingSamples = 100000;

signals:
    // A newer analysis waits in takeLatest(). Emitted on the analyser's thread, once until it is taken.
    void analysed();

private:
    void run(std::stop_token stop);
    void refreshRequest(AnalysisRequest &request, std::uint64_t &generation);
    // False for a frame that is not a whole frame.
    bool analyse(FrameTap::Frame &frame, const AnalysisRequest &request, AnalyzedFrame &into);
    void publish(AnalyzedFrame &analyzed);

    const std::shared_ptr<FrameTap> m_tap;
    std::vector<double> m_scratch;  // the analyser's thread only
    std::atomic<std::uint64_t> m_taken{0};

    std::mutex m_requestMutex;  // guards the two below
    AnalysisRequest m_request;
    std::uint64_t m_requestGeneration = 1;

    std::mutex m_resultMutex;  // guards the four below
    AnalyzedFrame m_latest;
    bool m_fresh = false;
    bool m_signalled = false;
    std::vector<TraceSample> m_samples;

    // Last, so it is joined before anything it uses goes.
    std::jthread m_thread;
};
