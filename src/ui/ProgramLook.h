#pragma once

class QApplication;
class QMainWindow;

// How the program looks whatever the desktop: the light palette its style sheets are drawn for, and a main
// window without the system's frame (its own title bar, moved and resized by the frameless helper). The
// program and its window benchmark dress the window the same way, so the benchmark measures what users see.
class ProgramLook {
public:
    // Before the application object exists.
    static void keepLightLook();
    static void applyTo(QApplication &app);
    // Before the window is shown.
    static void dress(QMainWindow &window);
};
