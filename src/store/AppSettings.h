#pragma once

// Where the window and the worker keep their settings: one per-user store of the platform's native kind.
namespace AppSettings {

inline constexpr char organisation[] = "Vexolan";
inline constexpr char application[] = "Vantiko";
inline constexpr char group[] = "ReceiverSettings";

// The keys of the group. The window also stores each of its fields and boxes under the field's object
// name ("lineEdit_von", "radioButton_100", "checkBox_video", ...).
namespace keys {
// The window's save page.
inline constexpr char saveFrames[] = "saveFrames";
inline constexpr char saveDirectory[] = "saveDirectory";
inline constexpr char saveNames[] = "saveNames";
// The worker's conversion.
inline constexpr char integralTime[] = "Integraltime";
inline constexpr char integralCurrent[] = "Integralcurrent";
inline constexpr char currentMode[] = "currentmode";
inline constexpr char currentRange[] = "currentRange";
// The analysis view's choices.
inline constexpr char analysisColorMap[] = "analysisColorMap";
inline constexpr char analysisContrast[] = "analysisContrast";
inline constexpr char analysisLowPercent[] = "analysisLowPercent";
inline constexpr char analysisHighPercent[] = "analysisHighPercent";
inline constexpr char analysisBlack[] = "analysisBlack";
inline constexpr char analysisWhite[] = "analysisWhite";
inline constexpr char analysisLogCounts[] = "analysisLogCounts";
inline constexpr char analysisTraceSeconds[] = "analysisTraceSeconds";
inline constexpr char analysisRegions[] = "analysisRegions";
}  // namespace keys

}  // namespace AppSettings
