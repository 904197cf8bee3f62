#pragma once

#include <vector>

#include <QImage>
#include <QString>

#include <opencv2/videoio.hpp>

#include "SaveFailure.h"

// What one media save run asks for, as the worker read it for one frame.
struct MediaRun {
    QString savePath;  // the save directory
    QString saveName;  // the run name; files go into savePath/saveName/
    int frames = 0;    // frames the run covers; 0 when complete() ends it
    int videoFps = 60;
    bool pictures = false;
    bool video = false;
};

// Saves the rendered frames of a run as numbered PNG pictures and as one MP4 video (codec mp4v).
// Used by one thread at a time (the save writer's). Every file is checked: a picture is written and
// closed by this class, and the finished video's container must be complete and index every frame given to
// the writer, so no failure goes unnoticed.
//
// The pictures and the video are given up apart: when one of them fails, the other is still written for the
// run's remaining frames and completed as usual. Each one's failure is reported once (takeFailures()).
class MediaSaver {
public:
    enum class Outcome {
        Saved,      // the frame was handled; the pictures or the video are still written
        Completed,  // the run ended with this call; whatever it still wrote is closed and complete
        Failed,     // a file or folder failed in this call and nothing of the run is written any more
    };

    MediaSaver() = default;
    ~MediaSaver();
    MediaSaver(const MediaSaver &) = delete;
    MediaSaver &operator=(const MediaSaver &) = delete;

    // Handles the next frame of the run. An empty image is reported on the error stream and still counts.
    Outcome save(const QImage &image, const MediaRun &run);
    // Ends a run of no fixed length after its last frame: the video is closed and checked.
    Outcome complete();
    // Closes a run early (released video, count back to 0); what was written stays.
    void abort();

    int savedFrames() const { return m_savedFrames; }
    // The failures not yet taken, at most one for the pictures and one for the video of a run: what failed,
    // in words (for the log), and the file with the system's reason (for the user).
    std::vector<RunFailure> takeFailures();

private:
    void begin(const MediaRun &run);
    bool openVideo(const MediaRun &run);
    void writeVideoFrame(const QImage &image);
    bool writePicture(const QImage &image, const MediaRun &run);
    void finish();
    void closeVideo();
    bool videoIsComplete(const QString &file) const;
    Outcome outcome(std::size_t failuresBefore);
    void fail(const QString &text, const SaveFailure &failure);

    cv::VideoWriter m_writer;
    QString m_videoFile;
    int m_savedFrames = 0;
    int m_videoFrames = 0;    // frames handed to the video writer in this run
    bool m_pictures = false;  // the run's pictures are still written
    bool m_video = false;     // the run's video is still written (the writer is open)
    std::vector<RunFailure> m_failures;
};
