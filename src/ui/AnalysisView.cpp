/*
 * Runs the analysis window for a live kSide × kSide sensor picture: it packs the user's contrast,
 * percentile, manual range, regions, pins and selected pixel into one AnalysisRequest for a
 * FrameAnalyzer, and shows what comes back. Results travel from the analyser's analysed signal
 * through the RefreshPacer into takeNewest, which may emit a replacement picture at screen pace
 * and then lets schedulePanel hold the tables, histogram, inspector and plots to kPanelRefreshHz
 * by swapping m_latest into m_shown. The user's choices live in m_choices, loaded in the
 * constructor and saved on each hide, and every change the analyser must know about ends in
 * sendRequest. Showing the window starts the analyser, overlay and colour bar; hiding stops them
 * and clears the live picture's colour table. Regions and pins take palette colours by index, and
 * statistics row 0 is the whole frame with row r + 1 for region r.
 */
#include "AnalysisView.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ColorBar.h"
#include "DisplayOrientation.h"
#include "FramePicture.h"
#include "HistogramView.h"
#include "InstrumentSession.h"
#include "LinePlot.h"
#include "RefreshPacer.h"
#include "RegionOverlay.h"
#include "UserDialogs.h"

namespace {

// Side of the sensor frame in pixels; frames are stored row by row, so pixel (x, y) sits at y *
// kSide + x, and regions, pins and the inspector are all clipped to this square.
constexpr int kSide = 64;
// Gives the 40 ms panel interval used in schedulePanel (1000 / 25).
constexpr double kPanelRefreshHz = 25.0;
// The first five columns follow the order of the values array in showStatistics; the sixth holds
// the pixel count.
const QStringList kStatColumns{QStringLiteral("Mean"), QStringLiteral("Std"), QStringLiteral("Min"),
                               QStringLiteral("Max"),  QStringLiteral("Sum"), QStringLiteral("Pixels")};
// Distinct colours that read on gray and on every colour map.
const QColor kPalette[] = {QColor(0xE6, 0x19, 0x4B), QColor(0x3C, 0xB4, 0x4B), QColor(0x43, 0x63, 0xD8),
                           QColor(0xF5, 0x82, 0x31), QColor(0x91, 0x1E, 0xB4), QColor(0x42, 0xD4, 0xF4),
                           QColor(0xF0, 0x32, 0xE6), QColor(0xBF, 0xEF, 0x45)};
// Eight colours; region and pin colours wrap with a modulo, so region 8 gets the same colour as
// region 0.
constexpr int kPaletteSize = static_cast<int>(std::size(kPalette));

// NaN shows as "-", anything else with up to six significant digits, e.g. 0.123456789 shows as
// "0.123457".
QString currentText(double value) {
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'g', 6);
}

// With keyboard tracking off, valueChanged fires on Enter, focus loss or the arrows rather than on
// each typed digit, so a half-typed number never reaches the analyser.
QDoubleSpinBox *numberBox(const QString &name, double low, double high, int decimals) {
    auto *box = new QDoubleSpinBox;
    box->setObjectName(name);
    box->setRange(low, high);
    box->setDecimals(decimals);
    box->setKeyboardTracking(false);
    return box;
}

QPushButton *button(const QString &name, const QString &text) {
    auto *made = new QPushButton(text);
    made->setObjectName(name);
    return made;
}

}  // namespace

// The overlay is made before wireControls connects to it, and applyChoices runs last so the loaded
// choices reach widgets that are already wired; its closing regionsChanged call sends the first
// request.
AnalysisView::AnalysisView(InstrumentSession &session, LivePicture live, QWidget *parent)
    : QWidget(parent, Qt::Tool),
      m_session(session),
      m_live(live),
      m_analyzer(std::make_unique<FrameAnalyzer>(session.frameTap())) {
    setObjectName(QStringLiteral("analysisView"));
    setWindowTitle(QStringLiteral("Analysis"));
    m_choices = AnalysisChoices::load();
    // The overlay draws regions and pins over the live picture; it stays hidden until the view is
    // shown.
    m_overlay = new RegionOverlay(m_live.picture, m_live.orientation);
    m_overlay->hide();
    // The newest analysis is taken at the screen's pace, so a picture in the view's contrast keeps the
    // picture's pace; the numbers and plots are for reading and refresh at most kPanelRefreshHz times a second.
    m_pacer = new RefreshPacer(this);
    // Single shot: schedulePanel starts it only when a panel refresh is due later, and a timeout
    // draws the waiting analysis once.
    m_panelTimer.setSingleShot(true);
    buildControls();
    wireControls();
    applyChoices();
    // The window is never narrower than 560 pixels, and starts 720 pixels tall.
    resize(std::max(560, sizeHint().width()), 720);
}

// Stops the analysis in the destructor body, before any member is destroyed.
AnalysisView::~AnalysisView() {
    m_analyzer->stop();
}

// ---- Building ------------------------------------------------------------------------------------------------

void AnalysisView::buildControls() {
    // Stretch factors 2, 2 and 3 share spare height among histogram, statistics and plots; tab 0
    // must stay Traces and tab 1 Profiles, since showTraces and showProfiles test those indexes.
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(buildDisplayControls());
    m_histogram = new HistogramView;
    m_histogram->setObjectName(QStringLiteral("histogramView"));
    m_histogram->setMinimumHeight(120);
    layout->addWidget(m_histogram, 2);
    layout->addWidget(buildStatistics(), 2);
    m_plots = new QTabWidget;
    m_plots->addTab(buildTraces(), QStringLiteral("Traces"));
    m_profilePlot = new LinePlot;
    m_profilePlot->setObjectName(QStringLiteral("plotView_profile"));
    m_profilePlot->setAxisTitles(QStringLiteral("pixel"), QStringLiteral("nA"));
    m_plots->addTab(m_profilePlot, QStringLiteral("Profiles"));
    layout->addWidget(m_plots, 3);
}

QWidget *AnalysisView::buildDisplayControls() {
    auto *box = new QWidget;
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    m_colorMap = new QComboBox;
    m_colorMap->setObjectName(QStringLiteral("comboBox_colormap"));
    // Each item carries its enum value as int data, so handlers and applyChoices map between items
    // and values through currentData and findData, whatever the item order.
    for (const ColorMapName name : ColorMap::all()) {
        m_colorMap->addItem(ColorMap::displayName(name), static_cast<int>(name));
    }
    m_contrast = new QComboBox;
    m_contrast->setObjectName(QStringLiteral("comboBox_contrast"));
    // The contrast box gets the same int data, one item per mode.
    for (const ContrastMode mode :
         {ContrastMode::Range, ContrastMode::MinMax, ContrastMode::Percentile, ContrastMode::Manual}) {
        m_contrast->addItem(AnalysisChoices::contrastName(mode), static_cast<int>(mode));
    }
    m_lowPercent = numberBox(QStringLiteral("doubleSpinBox_lowPercent"), 0, 100, 2);
    m_highPercent = numberBox(QStringLiteral("doubleSpinBox_highPercent"), 0, 100, 2);
    m_black = numberBox(QStringLiteral("doubleSpinBox_black"), -1e9, 1e9, 4);
    m_white = numberBox(QStringLiteral("doubleSpinBox_white"), -1e9, 1e9, 4);
    m_logCounts = new QCheckBox(QStringLiteral("Log counts"));
    m_logCounts->setObjectName(QStringLiteral("checkBox_logCounts"));
    m_saturation = new QLabel;
    m_saturation->setObjectName(QStringLiteral("label_saturation"));
    // Each caption goes in the given column and its widget in the next, so columns 1 and 3 hold
    // widgets and stretch, and column 4 holds the checkbox and the saturation label spanning rows
    // 1 and 2.
    const auto place = [grid](int row, int column, const QString &caption, QWidget *widget) {
        grid->addWidget(new QLabel(caption), row, column);
        grid->addWidget(widget, row, column + 1);
    };
    place(0, 0, QStringLiteral("Colour map"), m_colorMap);
    place(0, 2, QStringLiteral("Contrast"), m_contrast);
    place(1, 0, QStringLiteral("Low %"), m_lowPercent);
    place(1, 2, QStringLiteral("High %"), m_highPercent);
    place(2, 0, QStringLiteral("Black (nA)"), m_black);
    place(2, 2, QStringLiteral("White (nA)"), m_white);
    grid->addWidget(m_logCounts, 0, 4);
    grid->addWidget(m_saturation, 1, 4, 2, 1, Qt::AlignCenter);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return box;
}

QWidget *AnalysisView::buildStatistics() {
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // One row, Frame, to begin with; regionsChanged resizes the table to one row per region plus
    // this one.
    m_stats = new QTableWidget(1, static_cast<int>(kStatColumns.size()));
    m_stats->setObjectName(QStringLiteral("tableWidget_stats"));
    m_stats->setHorizontalHeaderLabels(kStatColumns);
    m_stats->setVerticalHeaderLabels({QStringLiteral("Frame")});
    m_stats->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_stats->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_stats->setSelectionMode(QAbstractItemView::SingleSelection);
    m_stats->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_stats->setToolTip(QStringLiteral("Currents in nA"));
    layout->addWidget(m_stats);
    auto *row = new QHBoxLayout;
    m_addRegion = button(QStringLiteral("pushButton_addRegion"), QStringLiteral("Add region"));
    m_addRegion->setToolTip(QStringLiteral("Then drag a rectangle on the picture"));
    m_deleteRegion = button(QStringLiteral("pushButton_deleteRegion"), QStringLiteral("Delete region"));
    m_inspector = new QLabel;
    m_inspector->setObjectName(QStringLiteral("label_inspector"));
    row->addWidget(m_addRegion);
    row->addWidget(m_deleteRegion);
    row->addStretch(1);
    row->addWidget(m_inspector);
    layout->addLayout(row);
    return box;
}

QWidget *AnalysisView::buildTraces() {
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    m_tracePlot = new LinePlot;
    m_tracePlot->setObjectName(QStringLiteral("plotView_trace"));
    m_tracePlot->setAxisTitles(QStringLiteral("s"), QStringLiteral("nA"));
    layout->addWidget(m_tracePlot, 1);
    auto *row = new QHBoxLayout;
    // Zero shows as "Unlimited", matching traceSeconds 0 meaning no window; the upper limit is one
    // day.
    m_traceSeconds = numberBox(QStringLiteral("doubleSpinBox_traceSeconds"), 0, 86400, 0);
    m_traceSeconds->setSpecialValueText(QStringLiteral("Unlimited"));
    m_traceSeconds->setSuffix(QStringLiteral(" s"));
    m_pin = button(QStringLiteral("pushButton_pinPixel"), QStringLiteral("Pin pixel"));
    m_pin->setToolTip(QStringLiteral("Traces the selected pixel"));
    m_unpin = button(QStringLiteral("pushButton_unpinPixels"), QStringLiteral("Unpin all"));
    m_clearTrace = button(QStringLiteral("pushButton_clearTrace"), QStringLiteral("Clear"));
    m_exportTrace = button(QStringLiteral("pushButton_exportTrace"), QStringLiteral("Export CSV"));
    row->addWidget(new QLabel(QStringLiteral("Window")));
    row->addWidget(m_traceSeconds);
    row->addWidget(m_pin);
    row->addWidget(m_unpin);
    row->addStretch(1);
    row->addWidget(m_clearTrace);
    row->addWidget(m_exportTrace);
    layout->addLayout(row);
    m_traceState = new QLabel;
    m_traceState->setObjectName(QStringLiteral("label_traceState"));
    layout->addWidget(m_traceState);
    return box;
}

void AnalysisView::wireControls() {
    // Analyses reach the view only through the pacer, so takeNewest runs at most at the pacer's
    // refresh pace, however fast frames arrive.
    connect(m_analyzer.get(), &FrameAnalyzer::analysed, m_pacer, &RefreshPacer::schedule);
    connect(m_pacer, &RefreshPacer::refresh, this, &AnalysisView::takeNewest);
    connect(&m_panelTimer, &QTimer::timeout, this, &AnalysisView::showPanel);
    // A colour map only recolours; the analysis does not use it, so no request is sent.
    connect(m_colorMap, &QComboBox::currentIndexChanged, this, [this] {
        m_choices.colorMap = static_cast<ColorMapName>(m_colorMap->currentData().toInt());
        applyColors();
    });
    // The contrast box and both percentile boxes share one handler that re-reads all three.
    connect(m_contrast, &QComboBox::currentIndexChanged, this, &AnalysisView::contrastChosen);
    connect(m_lowPercent, &QDoubleSpinBox::valueChanged, this, &AnalysisView::contrastChosen);
    connect(m_highPercent, &QDoubleSpinBox::valueChanged, this, &AnalysisView::contrastChosen);
    connect(m_black, &QDoubleSpinBox::valueChanged, this, &AnalysisView::manualRangeTyped);
    connect(m_white, &QDoubleSpinBox::valueChanged, this, &AnalysisView::manualRangeTyped);
    // A drag on the histogram is handled like typed black and white values, so it also switches to
    // Manual.
    connect(m_histogram, &HistogramView::displayRangeDragged, this, &AnalysisView::manualRangeDragged);
    connect(m_logCounts, &QCheckBox::toggled, this, [this](bool on) {
        m_choices.logCounts = on;
        m_histogram->setLogCounts(on);
    });
    connect(m_addRegion, &QPushButton::clicked, m_overlay, &RegionOverlay::armNewRegion);
    // Table row r + 1 is region r, so a selected region row wins; the Frame row or no row (-1)
    // falls back to the overlay's selection, and removeRegion ignores -1.
    connect(m_deleteRegion, &QPushButton::clicked, this, [this] {
        const int row = m_stats->currentRow();
        removeRegion(row >= 1 ? row - 1 : m_overlay->selected());
    });
    // Selecting the Frame row or no row clears the overlay's selection.
    connect(m_stats, &QTableWidget::currentCellChanged, this,
            [this](int row) { m_overlay->setSelected(row >= 1 ? row - 1 : -1); });
    connect(m_overlay, &RegionOverlay::regionDrawn, this, &AnalysisView::addRegion);
    // The index is checked against the current list before it is used; an index outside it changes
    // nothing.
    connect(m_overlay, &RegionOverlay::regionMoved, this, [this](int region, QRect pixels) {
        if (region >= 0 && region < static_cast<int>(m_choices.regions.size())) {
            m_choices.regions[region] = pixels;
            regionsChanged();
        }
    });
    // Region r is table row r + 1, so the table follows a selection made on the picture.
    connect(m_overlay, &RegionOverlay::regionSelected, this, [this](int region) { m_stats->selectRow(region + 1); });
    connect(m_overlay, &RegionOverlay::regionRemovalAsked, this, &AnalysisView::removeRegion);
    connect(m_overlay, &RegionOverlay::cellClicked, this, &AnalysisView::cellClicked);
    connect(m_overlay, &RegionOverlay::hovered, this, &AnalysisView::hover);
    // The new window goes to the trace store at once and the plot redraws without waiting for a
    // frame.
    connect(m_traceSeconds, &QDoubleSpinBox::valueChanged, this, [this](double seconds) {
        m_choices.traceSeconds = seconds;
        m_traces.setWindowSeconds(seconds);
        showTraces();
    });
    // Pins the pixel last given to setSelectedPixel; pinPixel refuses it if it is outside the
    // frame, already pinned or over kMaxPins.
    connect(m_pin, &QPushButton::clicked, this, [this] { pinPixel(m_selected); });
    connect(m_unpin, &QPushButton::clicked, this, [this] {
        m_pins.clear();
        pinsChanged();
    });
    connect(m_clearTrace, &QPushButton::clicked, this, [this] {
        m_traces.clear();
        showTraces();
    });
    connect(m_exportTrace, &QPushButton::clicked, this, &AnalysisView::exportTraces);
    // Both draws skip the tab not shown, so the tab coming into view is drawn here rather than at
    // the next panel.
    connect(m_plots, &QTabWidget::currentChanged, this, [this] {
        showTraces();
        showProfiles();
    });
}

// The blockers keep these setters from running the handlers, which would write back to m_choices
// and send one request per widget; the histogram and trace window are therefore set here directly,
// and regionsChanged then sends one request.
void AnalysisView::applyChoices() {
    const QSignalBlocker blockers[] = {QSignalBlocker(m_colorMap),   QSignalBlocker(m_contrast),
                                       QSignalBlocker(m_lowPercent), QSignalBlocker(m_highPercent),
                                       QSignalBlocker(m_black),      QSignalBlocker(m_white),
                                       QSignalBlocker(m_logCounts),  QSignalBlocker(m_traceSeconds)};
    m_colorMap->setCurrentIndex(m_colorMap->findData(static_cast<int>(m_choices.colorMap)));
    m_contrast->setCurrentIndex(m_contrast->findData(static_cast<int>(m_choices.contrast)));
    m_lowPercent->setValue(m_choices.lowPercent);
    m_highPercent->setValue(m_choices.highPercent);
    m_black->setValue(m_choices.manual.dark);
    m_white->setValue(m_choices.manual.bright);
    m_logCounts->setChecked(m_choices.logCounts);
    m_histogram->setLogCounts(m_choices.logCounts);
    m_traceSeconds->setValue(m_choices.traceSeconds);
    m_traces.setWindowSeconds(m_choices.traceSeconds);
    // Percentile bounds are editable only in Percentile mode, as contrastChosen keeps them.
    m_lowPercent->setEnabled(m_choices.contrast == ContrastMode::Percentile);
    m_highPercent->setEnabled(m_choices.contrast == ContrastMode::Percentile);
    regionsChanged();
}

void AnalysisView::saveSettings() const {
    m_choices.save();
}

// ---- Shown and hidden ----------------------------------------------------------------------------------------

void AnalysisView::showEvent(QShowEvent *event) {
    // Showing and hiding the window, however it happens, starts and stops the analysis.
    activate();
    QWidget::showEvent(event);
}

void AnalysisView::hideEvent(QHideEvent *event) {
    deactivate();
    QWidget::hideEvent(event);
}

// The request is set before the analyser starts, so its first analysis already uses the current
// choices.
void AnalysisView::activate() {
    sendRequest();
    m_analyzer->start();
    m_overlay->show();
    m_live.colorBar->show();
    applyColors();
}

// Hiding drops the colour table from the live picture and saves the choices, so each hide stores
// the latest settings.
void AnalysisView::deactivate() {
    m_analyzer->stop();
    m_overlay->hide();
    m_live.colorBar->hide();
    m_live.picture->setColors(nullptr);
    saveSettings();
}

// In Range contrast the live picture stays as it is and no picture is asked for; any other mode
// replaces it, but only while the window is shown.
bool AnalysisView::replacesPicture() const {
    return isVisible() && m_choices.contrast != ContrastMode::Range;
}

// ---- Choices -----------------------------------------------------------------------------------------------------

const PictureScaler::Colors *AnalysisView::pictureColors() const {
    // Gray maps to no colour table, which is also what deactivate puts back on the live picture.
    return m_choices.colorMap == ColorMapName::Gray ? nullptr : &ColorMap::table(m_choices.colorMap);
}

// Histogram and colour bar always take the table; the live picture takes it only while visible,
// since deactivate clears it and activate applies it again.
void AnalysisView::applyColors() {
    const PictureScaler::Colors *colors = pictureColors();
    m_histogram->setColors(colors);
    m_live.colorBar->setColors(colors);
    if (isVisible()) {
        m_live.picture->setColors(colors);
    }
}

// Percentiles are accepted only when low < high: with boxes at 99 and 1, or 50 and 50, both turn
// red and the request still goes out with the new mode and the earlier pair.
void AnalysisView::contrastChosen() {
    m_choices.contrast = static_cast<ContrastMode>(m_contrast->currentData().toInt());
    const bool percentile = m_choices.contrast == ContrastMode::Percentile;
    m_lowPercent->setEnabled(percentile);
    m_highPercent->setEnabled(percentile);
    if (m_lowPercent->value() < m_highPercent->value()) {
        m_choices.lowPercent = m_lowPercent->value();
        m_choices.highPercent = m_highPercent->value();
        m_lowPercent->setStyleSheet(QString());
        m_highPercent->setStyleSheet(QString());
    } else {
        // The last pair that made sense stays in use until the boxes make sense again.
        m_lowPercent->setStyleSheet(QStringLiteral("color: #d03d4f;"));
        m_highPercent->setStyleSheet(QStringLiteral("color: #d03d4f;"));
    }
    sendRequest();
}

// Typing black or white switches to Manual; setCurrentIndex emits currentIndexChanged,
// contrastChosen then sends the request, so this path returns early to avoid sending it twice.
void AnalysisView::manualRangeTyped() {
    m_choices.manual = DisplayRange{m_black->value(), m_white->value()};
    if (m_choices.contrast != ContrastMode::Manual) {
        m_contrast->setCurrentIndex(m_contrast->findData(static_cast<int>(ContrastMode::Manual)));
        return;  // the contrast box sends the request
    }
    sendRequest();
}

// The blockers stop each setValue from calling manualRangeTyped with one bound new and the other
// old; a single call follows with both.
void AnalysisView::manualRangeDragged(DisplayRange range) {
    {
        const QSignalBlocker black(m_black);
        const QSignalBlocker white(m_white);
        m_black->setValue(range.dark);
        m_white->setValue(range.bright);
    }
    manualRangeTyped();
}

// Sends a whole snapshot of choices, pins and selection; wantPicture follows the same Range test
// as replacesPicture, without the visibility part.
void AnalysisView::sendRequest() {
    AnalysisRequest request;
    request.regions = m_choices.regions;
    request.pins = m_pins;
    request.selected = m_selected;
    request.contrast = m_choices.contrast;
    request.lowPercent = m_choices.lowPercent;
    request.highPercent = m_choices.highPercent;
    request.manual = m_choices.manual;
    request.wantPicture = m_choices.contrast != ContrastMode::Range;
    m_analyzer->setRequest(request);
}

// The selected pixel steers the row and column profiles and is what the Pin button traces.
void AnalysisView::setSelectedPixel(QPoint pixel) {
    m_selected = pixel;
    sendRequest();
}

// Only repaints the overlay; regions and pins stay in sensor pixels, so the analyser needs no new
// request.
void AnalysisView::orientationChanged() {
    m_overlay->update();
}

// ---- Regions and pins ----------------------------------------------------------------------------------------

QColor AnalysisView::regionColor(int region) const {
    // E.g. region 9 takes palette entry 9 % 8 = 1.
    return kPalette[region % kPaletteSize];
}

// Pin 0 takes entry 7 and pin 1 entry 6; pin 8 wraps back to entry 7.
QColor AnalysisView::pinColor(int pin) const {
    // From the palette's other end, so the first pins and the first regions differ.
    return kPalette[(kPaletteSize - 1 - pin % kPaletteSize)];
}

// The rectangle is clipped to the frame, e.g. (60, 60, 10 × 10) becomes (60, 60, 4 × 4); one
// wholly outside clips to empty and, like one over kMaxRegions, is dropped without a message.
void AnalysisView::addRegion(QRect sensorPixels) {
    const QRect region = sensorPixels & QRect(0, 0, kSide, kSide);
    if (region.isEmpty() || static_cast<int>(m_choices.regions.size()) >= kMaxRegions) {
        return;
    }
    m_choices.regions.push_back(region);
    regionsChanged();
}

// Erasing shifts later regions down one index, which changes their colours and table rows, so the
// selection is cleared rather than left on another region.
void AnalysisView::removeRegion(int region) {
    if (region < 0 || region >= static_cast<int>(m_choices.regions.size())) {
        return;
    }
    m_choices.regions.erase(m_choices.regions.begin() + region);
    m_overlay->setSelected(-1);
    regionsChanged();
}

// A pixel outside the frame, a pin beyond kMaxPins or a pixel already pinned is ignored.
void AnalysisView::pinPixel(QPoint sensorPixel) {
    if (!QRect(0, 0, kSide, kSide).contains(sensorPixel) || static_cast<int>(m_pins.size()) >= kMaxPins ||
        std::find(m_pins.begin(), m_pins.end(), sensorPixel) != m_pins.end()) {
        return;
    }
    m_pins.push_back(sensorPixel);
    pinsChanged();
}

// Rebuilds the region rows, their coloured header labels and the overlay, then hands on to
// pinsChanged, because trace names and the request depend on the regions too.
void AnalysisView::regionsChanged() {
    std::vector<QColor> colors;
    const int count = static_cast<int>(m_choices.regions.size());
    // Rows that stay keep their items; new rows start with none, and setCell creates them on first
    // use.
    m_stats->setRowCount(count + 1);
    QStringList rows{QStringLiteral("Frame")};
    for (int region = 0; region < count; ++region) {
        colors.push_back(regionColor(region));
        rows << QStringLiteral("Region %1").arg(region + 1);
    }
    m_stats->setVerticalHeaderLabels(rows);
    for (int region = 0; region < count; ++region) {
        // The header items exist once setVerticalHeaderLabels has run, so this loop must come
        // after it.
        m_stats->verticalHeaderItem(region + 1)->setForeground(regionColor(region));
    }
    m_overlay->setRegions(m_choices.regions, colors);
    m_addRegion->setEnabled(count < kMaxRegions);
    pinsChanged();
}

// Ends in sendRequest and a trace redraw, so every region or pin change reaches the analyser
// through here.
void AnalysisView::pinsChanged() {
    std::vector<QColor> colors;
    for (int pin = 0; pin < static_cast<int>(m_pins.size()); ++pin) {
        colors.push_back(pinColor(pin));
    }
    m_overlay->setPins(m_pins, colors);
    // The traces follow what is traced now: a trace's meaning changes with the regions and pins.
    if (m_traces.names() != traceNames()) {
        m_traces.setNames(traceNames());
    }
    sendRequest();
    showTraces();
}

// Regions first, then pins, e.g. two regions and a pin at (3, 5) give "Region 1 mean (nA)",
// "Region 2 mean (nA)", "Pixel x3 y5 (nA)"; showTraces relies on this order for colours.
QStringList AnalysisView::traceNames() const {
    QStringList names;
    for (std::size_t region = 0; region < m_choices.regions.size(); ++region) {
        names << QStringLiteral("Region %1 mean (nA)").arg(region + 1);
    }
    for (const QPoint &pin : m_pins) {
        names << QStringLiteral("Pixel x%1 y%2 (nA)").arg(pin.x()).arg(pin.y());
    }
    return names;
}

// The cursor value comes from the frame already shown, so hovering does not wait for a new
// analysis.
void AnalysisView::hover(QPoint sensorPixel) {
    m_inspected = sensorPixel;
    showInspector();
}

// ---- The newest frame ------------------------------------------------------------------------------------------

void AnalysisView::takeNewest() {
    // Samples are taken on every refresh, fresh result or not, so the traces get every sample the
    // analyser passes out.
    std::vector<TraceSample> samples;
    const bool fresh = m_analyzer->takeLatest(m_latest, samples);
    takeSamples(samples);
    if (!fresh) {
        return;
    }
    // Marks m_latest as not yet shown; showPanel clears the mark when it swaps it in.
    m_latestWaits = true;
    // A picture of any other size is not emitted, so the live picture keeps its own.
    if (replacesPicture() && m_latest.result.picture.size() == static_cast<std::size_t>(kSide * kSide)) {
        QImage picture(kSide, kSide, QImage::Format_Grayscale8);
        // Copied row by row through scanLine, since a QImage's rows need not be contiguous in
        // memory.
        for (int row = 0; row < kSide; ++row) {
            std::copy_n(m_latest.result.picture.data() + row * kSide, kSide, picture.scanLine(row));
        }
        emit pictureReady(picture);
    }
    schedulePanel();
}

void AnalysisView::schedulePanel() {
    // 1000 / 25 = 40 ms. Before the first panel the elapsed timer is invalid and counts as a full
    // interval, so the first analysis shows at once.
    constexpr auto intervalMs = static_cast<qint64>(1000.0 / kPanelRefreshHz);
    const qint64 since = m_sincePanel.isValid() ? m_sincePanel.elapsed() : intervalMs;
    if (since >= intervalMs) {
        // E.g. 15 ms after the last panel the timer is set for 25 ms; if it is already running it
        // is left alone, and the next timeout shows whatever analysis is newest by then.
        m_panelTimer.stop();
        showPanel();
    } else if (!m_panelTimer.isActive()) {
        // The newest analysis still shows once its turn comes, even if no newer one follows.
        m_panelTimer.start(static_cast<int>(intervalMs - since));
    }
}

// The guard covers a timeout after the waiting analysis was already shown directly by
// schedulePanel.
void AnalysisView::showPanel() {
    if (!m_latestWaits) {
        return;
    }
    // Swapping hands the newest analysis to m_shown without copying its vectors.
    std::swap(m_shown, m_latest);
    m_latestWaits = false;
    m_sincePanel.start();
    // From now on the inspector can read pixel values from m_shown.
    m_haveFrame = true;
    showStatistics();
    showSaturation();
    showDisplayRange();
    showInspector();
    showTraces();
    showProfiles();
}

// Items are made on first use, right aligned; an unchanged text is not set again.
void AnalysisView::setCell(int row, int column, const QString &text) {
    QTableWidgetItem *item = m_stats->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_stats->setItem(row, column, item);
    } else if (item->text() != text) {
        item->setText(text);  // a number that holds still repaints nothing
    }
}

// A row whose region holds no pixels shows "-" in every numeric column and 0 as its count.
void AnalysisView::showStatistics() {
    const auto showRow = [this](int row, const RegionStatistics &stats) {
        const bool empty = stats.pixels == 0;
        const double values[] = {stats.mean, stats.std, stats.min, stats.max, stats.sum};
        for (int column = 0; column < 5; ++column) {
            setCell(row, column, empty ? QStringLiteral("-") : currentText(values[column]));
        }
        setCell(row, 5, QString::number(stats.pixels));
    };
    showRow(0, m_shown.result.frame);
    // The result may come from a request made before regions changed, so only rows that exist in
    // both are filled, e.g. three region results after a deletion left two rows fill rows 1 and 2.
    const int regions = std::min(static_cast<int>(m_shown.result.regions.size()), m_stats->rowCount() - 1);
    for (int region = 0; region < regions; ++region) {
        showRow(region + 1, m_shown.result.regions[region]);
    }
}

// When the text is unchanged the label is left as it is; otherwise text, tooltip and red badge
// style are set together.
void AnalysisView::showSaturation() {
    const int saturated = m_shown.result.saturated;
    const QString text = saturated > 0 ? QStringLiteral("%1 saturated").arg(saturated) : QString();
    if (m_saturation->text() == text) {
        return;
    }
    m_saturation->setText(text);
    m_saturation->setToolTip(saturated > 0 ? QStringLiteral("Pixels at or beyond the %1 nA range; choose a larger "
                                                            "range to measure them")
                                                 .arg(m_shown.rangeNa)
                                           : QString());
    m_saturation->setStyleSheet(saturated > 0 ? QStringLiteral("color: white; background: #d03d4f; border-radius: 4px;"
                                                               " padding: 1px 6px;")
                                              : QString());
}

// While the user drags on the histogram its range is not overwritten, so the handles do not jump
// back under the mouse.
void AnalysisView::showDisplayRange() {
    const AnalysisResult &result = m_shown.result;
    m_histogram->setHistogram(result.histogram, result.histogramLow, result.histogramHigh);
    if (!m_histogram->isDragging()) {
        m_histogram->setDisplayRange(result.display);
    }
    m_live.colorBar->setRange(result.display);
    // The colour bar is marked calibrated only in Range contrast with calibration on in the
    // session.
    m_live.colorBar->setCalibrated(m_choices.contrast == ContrastMode::Range && m_session.isCalibrationOn());
    // Outside Manual the boxes show the range in use; the blockers keep these updates from
    // switching the contrast to Manual.
    if (m_choices.contrast != ContrastMode::Manual) {
        // The boxes show the range in use, ready to be taken over by hand.
        const QSignalBlocker black(m_black);
        const QSignalBlocker white(m_white);
        m_black->setValue(result.display.dark);
        m_white->setValue(result.display.bright);
    }
}

void AnalysisView::showInspector() {
    QString text;
    // The frame index is y * kSide + x, e.g. (3, 2) gives 131; a frame with fewer currents shows
    // "-" through NaN.
    if (!QRect(0, 0, kSide, kSide).contains(m_inspected)) {
        text = QStringLiteral("Cursor: off the picture");
    } else if (!m_haveFrame) {
        text = QStringLiteral("Cursor: (%1, %2)").arg(m_inspected.x()).arg(m_inspected.y());
    } else {
        // The value of the newest frame analysed with this pixel inspected.
        const std::size_t at = static_cast<std::size_t>(m_inspected.y() * kSide + m_inspected.x());
        const double current = at < m_shown.currents.size() ? m_shown.currents[at] : std::nan("");
        text = QStringLiteral("Cursor: (%1, %2)  %3 nA")
                   .arg(m_inspected.x())
                   .arg(m_inspected.y())
                   .arg(currentText(current));
    }
    if (m_inspector->text() != text) {
        m_inspector->setText(text);
    }
}

// Each sample carries the capture it came from, and a change of capture clears the traces before
// that sample is added.
void AnalysisView::takeSamples(std::vector<TraceSample> &samples) {
    for (const TraceSample &sample : samples) {
        if (sample.capture != m_traceCapture) {
            // A new capture starts its own clock: its traces start afresh.
            m_traceCapture = sample.capture;
            m_traces.clear();
        }
        m_traces.append(sample.seconds, sample.values);
    }
}

// Drawing is skipped while the Profiles tab is shown or the window is hidden; changing tabs
// redraws.
void AnalysisView::showTraces() {
    if (m_plots->currentIndex() != 0 || !isVisible()) {
        return;
    }
    std::vector<LinePlot::Series> series;
    const QStringList names = m_traces.names();
    const int samples = m_traces.size();
    const int regions = static_cast<int>(m_choices.regions.size());
    for (int trace = 0; trace < names.size(); ++trace) {
        LinePlot::Series line;
        line.name = names[trace];
        // Trace t below the region count is region t, any later trace is pin t minus the region
        // count, matching traceNames, e.g. with two regions trace 3 is pin 1.
        line.color = trace < regions ? regionColor(trace) : pinColor(trace - regions);
        line.x.reserve(samples);
        line.y.reserve(samples);
        // Every stored sample is copied into the series on each draw.
        for (int sample = 0; sample < samples; ++sample) {
            line.x.push_back(m_traces.time(sample));
            line.y.push_back(m_traces.value(trace, sample));
        }
        series.push_back(std::move(line));
    }
    m_tracePlot->setSeries(std::move(series));
}

// The x axis runs over pixel indexes 0 to kSide - 1; an empty profile in the result adds no line,
// and the labels take the row and column from the selected pixel.
void AnalysisView::showProfiles() {
    if (m_plots->currentIndex() != 1 || !isVisible()) {
        return;
    }
    const AnalysisResult &result = m_shown.result;
    std::vector<LinePlot::Series> series;
    std::vector<double> pixels(kSide);
    for (int at = 0; at < kSide; ++at) {
        pixels[at] = at;
    }
    if (!result.rowProfile.empty()) {
        series.push_back(
            {QStringLiteral("Row %1").arg(m_selected.y()), QColor(0x43, 0x63, 0xD8), pixels, result.rowProfile});
    }
    if (!result.columnProfile.empty()) {
        series.push_back(
            {QStringLiteral("Column %1").arg(m_selected.x()), QColor(0xE6, 0x19, 0x4B), pixels, result.columnProfile});
    }
    m_profilePlot->setSeries(std::move(series));
}

// ---- Export --------------------------------------------------------------------------------------------------------

void AnalysisView::exportTraces() {
    // With no samples nothing is written and no dialog opens; a cancelled dialog returns an empty
    // path and changes nothing.
    if (m_traces.size() == 0) {
        m_traceState->setText(QStringLiteral("Nothing to export yet: traces start with the next frames."));
        return;
    }
    const QString path = UserDialogs::chooseSaveFile(QStringLiteral("Export traces"),
                                                     QDir::home().filePath(QStringLiteral("traces.csv")),
                                                     QStringLiteral("CSV files (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    // writeCsv returns an empty string on success, otherwise the failure text shown to the user.
    const QString failure = m_traces.writeCsv(path);
    if (!failure.isEmpty()) {
        m_traceState->setText(QStringLiteral("Not exported."));
        UserDialogs::inform(failure);
        return;
    }
    m_traceState->setText(
        QStringLiteral("%1 samples exported to %2").arg(m_traces.size()).arg(QFileInfo(path).fileName()));
}
