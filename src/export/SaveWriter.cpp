/*
 * Queues run starts, frames and run ends as jobs and runs them in order on one thread, or inline
 * when no thread was started. post() counts jobs in m_pending for busy() and holds back frames
 * beyond maxQueuedFrames; writeFrame() releases that room and recycles the frame's storage as a
 * spare. Between jobs the thread wakes at the run's flush deadline.
 */
#include "SaveWriter.h"

#include <utility>

#include "SaveRun.h"

SaveWriter::SaveWriter() = default;

SaveWriter::~SaveWriter() {
    stop();
}

// m_stopping is cleared so a stopped writer can start again.
void SaveWriter::start() {
    std::unique_lock lock(m_mutex);
    if (m_threaded) {
        return;
    }
    m_threaded = true;
    m_stopping = false;
    m_thread = std::thread([this] { runJobs(); });
}

void SaveWriter::stop() {
    {
        std::unique_lock lock(m_mutex);
        if (m_threaded) {
            m_stopping = true;
        }
    }
    m_wake.notify_all();
    // nextJob() returns nothing only once the queue is empty, so the join waits for every job
    // handed over.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    std::unique_lock lock(m_mutex);
    m_threaded = false;
    // A run that never ended: its files are closed as they stand (the marker says so).
    m_run.reset();
}

bool SaveWriter::busy() const {
    std::unique_lock lock(m_mutex);
    return m_pending > 0;
}

void SaveWriter::post(Job job) {
    {
        std::unique_lock lock(m_mutex);
        if (m_threaded) {
            if (job.kind == Job::Kind::Frame) {
                // Only frames wait: a feeder maxQueuedFrames ahead blocks until writeFrame() frees
                // room.
                m_room.wait(lock, [this] { return m_queuedFrames < maxQueuedFrames; });
                ++m_queuedFrames;
            }
            ++m_pending;
            m_jobs.push_back(std::move(job));
            m_wake.notify_one();
            return;
        }
        // Without the thread the job runs inline, inside the count, so busy() is true meanwhile.
        ++m_pending;
    }
    run(job);
    std::unique_lock lock(m_mutex);
    --m_pending;
}

std::optional<SaveWriter::Job> SaveWriter::nextJob() {
    std::unique_lock lock(m_mutex);
    const auto ready = [this] { return !m_jobs.empty() || m_stopping; };
    // While the run's HDF5 file holds frames not yet on disk, wake up in time to flush them.
    const std::optional<std::chrono::steady_clock::time_point> flush =
        m_run ? m_run->nextFlush() : std::optional<std::chrono::steady_clock::time_point>();
    if (flush) {
        m_wake.wait_until(lock, *flush, ready);
    } else {
        m_wake.wait(lock, ready);
    }
    if (m_jobs.empty()) {
        if (m_stopping) {
            return std::nullopt;  // stopping, and everything handed over is done
        }
        // A default Job is a Flush; flushIfDue() checks the clock again.
        return Job();  // time to flush
    }
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    return job;
}

void SaveWriter::runJobs() {
    for (;;) {
        std::optional<Job> job = nextJob();
        if (!job) {
            return;
        }
        // Flush jobs are never counted in m_pending; a failed flush can give up the run's last
        // file, hence noteIfLost().
        if (job->kind == Job::Kind::Flush) {
            if (m_run) {
                m_run->flushIfDue(std::chrono::steady_clock::now());
                noteIfLost();
            }
            continue;
        }
        run(*job);
        std::unique_lock lock(m_mutex);
        // Counted down only now, so busy() stays true until the job's reports have gone out.
        --m_pending;
    }
}

void SaveWriter::run(Job &job) {
    if (job.kind == Job::Kind::Frame) {
        writeFrame(job.frame);
    } else if (job.task) {
        job.task();
    }
}

void SaveWriter::beginRun(RunPlan plan, FailureHandler onFailure) {
    // Numbered when posted, so runLost() refers to this run at once: with run 1 lost, beginning
    // run 2 makes runLost() false.
    const int id = ++m_runsBegun;
    Job job;
    job.kind = Job::Kind::Task;
    job.task = [this, id, plan = std::move(plan), onFailure = std::move(onFailure)]() mutable {
        m_runId = id;
        // Replacing an unended run destroys it, closing its files and leaving its marker.
        m_run = std::make_unique<SaveRun>(std::move(plan), std::move(onFailure));
        m_run->open();
        noteIfLost();
    };
    post(std::move(job));
}

void SaveWriter::write(RecordedFrame frame) {
    Job job;
    job.kind = Job::Kind::Frame;
    job.frame = std::move(frame);
    post(std::move(job));
}

void SaveWriter::writeFrame(RecordedFrame &frame) {
    {
        std::unique_lock lock(m_mutex);
        // Counted off before writing, so a feeder waiting in post() goes on meanwhile.
        if (m_queuedFrames > 0) {
            --m_queuedFrames;
        }
    }
    m_room.notify_one();
    if (m_run && !m_run->lost()) {
        m_run->write(frame);
        noteIfLost();
    }
    keepSpare(frame);
}

void SaveWriter::keepSpare(RecordedFrame &frame) {
    // Emptied as a new frame is, but for the values' capacity; the picture is let go at once, as the window may
    // still show it.
    frame.sequence = 0;
    frame.stamp.clear();
    frame.seconds = 0;
    frame.currents.clear();
    frame.grays.clear();
    frame.image = QImage();
    std::unique_lock lock(m_mutex);
    // Beyond maxSpareFrames the frame stays in its job and is freed with it.
    if (m_spareFrames.size() < maxSpareFrames) {
        m_spareFrames.push_back(std::move(frame));
    }
}

RecordedFrame SaveWriter::spareFrame() {
    std::unique_lock lock(m_mutex);
    if (m_spareFrames.empty()) {
        return RecordedFrame();
    }
    RecordedFrame frame = std::move(m_spareFrames.back());
    m_spareFrames.pop_back();
    return frame;
}

void SaveWriter::noteIfLost() {
    if (m_run && m_run->lost()) {
        m_lostRun = m_runId;
    }
}

void SaveWriter::endRun(std::vector<double> fullOnReference, std::vector<double> fullOffReference,
                        std::optional<Failure> interruption, EndHandler handler) {
    Job job;
    job.kind = Job::Kind::Task;
    job.task = [this, fullOn = std::move(fullOnReference), fullOff = std::move(fullOffReference),
                interruption = std::move(interruption), handler = std::move(handler)] {
        std::optional<Failure> failure;
        // The handler runs even with no run; the failure is copied out before the run is
        // destroyed.
        if (m_run) {
            m_run->finish(fullOn, fullOff, interruption);
            failure = m_run->failure();
            m_run.reset();
        }
        handler(failure);
    };
    post(std::move(job));
}
