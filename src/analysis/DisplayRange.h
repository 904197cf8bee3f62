#pragma once

// The currents (nA) mapped to black and to white on the live picture. Under negative polarity dark is usually
// above bright: more light is a more negative current.
struct DisplayRange {
    double dark = 0;
    double bright = 1;
};

// How the display range is chosen for each frame.
enum class ContrastMode {
    Range,       // fixed: 0 nA black, the current range white
    MinMax,      // the frame's lowest and highest currents
    Percentile,  // two percentiles of the frame's currents, so a few outliers do not flatten the picture
    Manual,      // what the user set
};
