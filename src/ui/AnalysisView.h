#pragma once

#include <memory>
#include <vector>

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "AnalysisChoices.h"
#include "FrameAnalyzer.h"
#include "PictureScaler.h"
#include "TraceLog.h"

class ColorBar;
class DisplayOrientation;
class FramePicture;
class HistogramView;
class InstrumentSession;
class LinePlot;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTabWidget;
class RefreshPacer;
class RegionOverlay;

// The live analysis of the session's frames, in a tool window of its own: the histogram with the display
// range, the saturated pixels, colour maps, statistics of the frame and of regions drawn on the picture, the
// pixel under the cursor, traces of regions and pinned pixels against time, and the selected pixel's row and
// column. It works on the frames' currents in nA, analysed off the window's thread (FrameAnalyzer); it takes
// the newest analysis at most once per screen refresh and shows its numbers and plots at most 25 times a
// second. While it is shown it also colours the live picture
// and, for a contrast other than the range's, gives the window the picture to show; hidden, the window
// looks as it always has. Saved files never change with it.
class AnalysisView : public QWidget {
    Q_OBJECT

public:
    // What the view draws on: the window's picture, its colour bar and its orientation (all outlive the view).
    struct LivePicture {
        FramePicture *picture = nullptr;
        ColorBar *colorBar = nullptr;
        const DisplayOrientation *orientation = nullptr;
    };

    AnalysisView(InstrumentSession &session, LivePicture live, QWidget *parent = nullptr);
    ~AnalysisView() override;

    // Whether the window shows this view's pictures (pictureReady) instead of the session's.
    bool replacesPicture() const;
    // The pixel the window selected (its current readout's), through which the profiles go.
    void setSelectedPixel(QPoint pixel);
    // Where the window's orientation changed: the regions are drawn again.
    void orientationChanged();
    void saveSettings() const;

    // For tests: the newest frame shown, the regions and pins, the traces.
    const AnalyzedFrame &shownFrame() const { return m_shown; }
    const std::vector<QRect> &regions() const { return m_choices.regions; }
    const std::vector<QPoint> &pins() const { return m_pins; }
    const TraceLog &traces() const { return m_traces; }
    RegionOverlay *overlay() const { return m_overlay; }
    FrameAnalyzer &analyzer() { return *m_analyzer; }
    void addRegion(QRect sensorPixels);
    void removeRegion(int region);
    void pinPixel(QPoint sensorPixel);

    static constexpr int kMaxRegions = 8;
    static constexpr int kMaxPins = 8;

signals:
    // A picture of the newest frame in the chosen contrast (gray levels; the colours are the picture's own).
    void pictureReady(const QImage &picture);
    // A click on the picture that a region took: the cell as shown (see KeepRatioWidget::click_coor).
    void cellClicked(int x, int y);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildControls();
    QWidget *buildDisplayControls();
    QWidget *buildStatistics();
    QWidget *buildTraces();
    void wireControls();
    void applyChoices();

    void activate();
    void deactivate();
    void applyColors();
    void contrastChosen();
    void manualRangeTyped();
    void manualRangeDragged(DisplayRange range);
    void sendRequest();
    void regionsChanged();
    void pinsChanged();
    void hover(QPoint sensorPixel);
    void exportTraces();

    void takeNewest();
    void schedulePanel();
    void showPanel();
    void showStatistics();
    void showSaturation();
    void showDisplayRange();
    void showInspector();
    void takeSamples(std::vector<TraceSample> &samples);
    void showTraces();
    void showProfiles();
    void setCell(int row, int column, const QString &text);

    QColor regionColor(int region) const;
    QColor pinColor(int pin) const;
    QStringList traceNames() const;
    const PictureScaler::Colors *pictureColors() const;

    InstrumentSession &m_session;
    LivePicture m_live;
    std::unique_ptr<FrameAnalyzer> m_analyzer;
    RegionOverlay *m_overlay = nullptr;
    RefreshPacer *m_pacer = nullptr;
    AnalysisChoices m_choices;
    std::vector<QPoint> m_pins;
    QPoint m_selected{0, 0};
    QPoint m_inspected{-1, -1};
    AnalyzedFrame m_latest;  // the newest analysis taken, until the panel shows it
    bool m_latestWaits = false;
    AnalyzedFrame m_shown;  // the analysis the panel shows
    bool m_haveFrame = false;
    QTimer m_panelTimer;
    QElapsedTimer m_sincePanel;
    TraceLog m_traces;
    int m_traceCapture = 0;

    QComboBox *m_colorMap = nullptr;
    QComboBox *m_contrast = nullptr;
    QDoubleSpinBox *m_lowPercent = nullptr;
    QDoubleSpinBox *m_highPercent = nullptr;
    QDoubleSpinBox *m_black = nullptr;
    QDoubleSpinBox *m_white = nullptr;
    QCheckBox *m_logCounts = nullptr;
    QLabel *m_saturation = nullptr;
    HistogramView *m_histogram = nullptr;
    QTableWidget *m_stats = nullptr;
    QPushButton *m_addRegion = nullptr;
    QPushButton *m_deleteRegion = nullptr;
    QLabel *m_inspector = nullptr;
    QTabWidget *m_plots = nullptr;
    LinePlot *m_tracePlot = nullptr;
    LinePlot *m_profilePlot = nullptr;
    QDoubleSpinBox *m_traceSeconds = nullptr;
    QPushButton *m_pin = nullptr;
    QPushButton *m_unpin = nullptr;
    QPushButton *m_clearTrace = nullptr;
    QPushButton *m_exportTrace = nullptr;
    QLabel *m_traceState = nullptr;
};
