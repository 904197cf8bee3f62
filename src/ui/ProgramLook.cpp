/*
 * Sets the program's look before and after the application object exists. On Windows an
 * environment variable asks the platform plugin to keep dark mode off; elsewhere the Fusion style
 * gets a light palette. On every platform the main window named MainWindow gets a transparent
 * background, and dress gives a window its own frameless title bar and borders.
 */
#include "ProgramLook.h"

#include <QApplication>
#include <QMainWindow>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "FramelessHelper.h"

void ProgramLook::keepLightLook() {
#ifdef Q_OS_WIN
    // The platform plugin reads this variable when the application object is built, so setting it
    // any later has no effect.
    qputenv("QT_QPA_PLATFORM", "windows:darkmode=0");
#endif
}

void ProgramLook::applyTo(QApplication &app) {
#ifndef Q_OS_WIN
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = app.style()->standardPalette();
    palette.setColor(QPalette::Window, QColor(0xF0, 0xF3, 0xF6));
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Button, QColor(0xF0, 0xF0, 0xF0));
    palette.setColor(QPalette::ButtonText, Qt::black);
    app.setPalette(palette);
#endif
    app.setStyleSheet(QStringLiteral("QMainWindow#MainWindow{background: transparent;}"));
}

void ProgramLook::dress(QMainWindow &window) {
    auto *helper = new FramelessHelper(&window);
    helper->attach(&window);
    helper->setTitleBarHeight(40);
    helper->setResizeBorder(3);
    helper->setMoveEnabled(true);
    helper->setResizeEnabled(true);
    helper->setMoveRubberBand(false);
    helper->setResizeRubberBand(false);
    window.setAttribute(Qt::WA_TranslucentBackground);
    // Changing window flags on a window that is already shown hides it again, which is why this
    // runs before the window is shown.
    window.setWindowFlags(window.windowFlags() | Qt::FramelessWindowHint);
}
