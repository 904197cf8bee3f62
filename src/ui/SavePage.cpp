/*
 * Connects the Save page's widgets to InstrumentSession. The Save button packs the form into a
 * SaveRequest, and the session accepts or refuses it at once; a refusal becomes a message. After
 * the run starts, the session's progress, failure, interruption and finish signals update the
 * progress bar and the state label. The label's text is changed by several slots in turn, and the
 * order in which the session emits them decides what stays shown.
 */
#include "SavePage.h"

#include <cmath>

#include <QDir>

#include "ComboBoxDelegate.h"
#include "SaveName.h"
#include "UserDialogs.h"
#include "ui_MainWindow.h"

SavePage::SavePage(Ui::MainWindow &form, InstrumentSession &session, QObject *parent)
    : QObject(parent), m_form(form), m_session(session) {
    m_form.comboBox_saveframes->setItemDelegate(new ComboBoxDelegate(m_form.comboBox_saveframes));
    // The completer is removed so that a count typed into the box is not completed into a longer
    // preset, for example 10 into 100.
    m_form.comboBox_saveframes->addItems({"1", "5", "30", "50", "100", "500", "1000"});
    m_form.comboBox_saveframes->setCompleter(nullptr);
    connect(m_form.pushButton_savepath, &QPushButton::clicked, this, &SavePage::chooseDirectory);
    connect(m_form.pushButton_save, &QPushButton::clicked, this, &SavePage::startSave);
    connect(&m_session, &InstrumentSession::saveProgress, this, &SavePage::showProgress);
    connect(&m_session, &InstrumentSession::saveFailed, this, &SavePage::showFailure);
    connect(&m_session, &InstrumentSession::saveInterrupted, this, &SavePage::showInterruption);
    connect(&m_session, &InstrumentSession::saveFinished, this, &SavePage::showFinished);
}

// A cancelled picker returns an empty path: the user is told, and the field keeps its old folder.
void SavePage::chooseDirectory() {
    const QString directory = UserDialogs::chooseDirectory(QStringLiteral("Select Directory"));
    if (directory.isEmpty()) {
        UserDialogs::inform(QStringLiteral("Please select a valid path"));
        return;
    }
    m_form.lineEdit_savepath->setText(directory);
}

void SavePage::startSave() {
    InstrumentSession::SaveRequest request;
    request.directory = m_form.lineEdit_savepath->text();
    request.name = m_form.lineEdit_savename->text();
    // Text that is not a number gives 0, which the session refuses as too few frames.
    request.frames = m_form.comboBox_saveframes->currentText().toInt();
    request.data = m_form.checkBox_data->isChecked();
    request.pictures = m_form.checkBox_picture->isChecked();
    request.video = m_form.checkBox_video->isChecked();
    request.hdf5 = m_form.checkBox_hdf5->isChecked();
    // The session answers at once; None means the run has started, and everything after that
    // arrives through the connected signals.
    showRefusal(m_session.startSave(request));
}

void SavePage::showRefusal(InstrumentSession::SaveRefusal refusal) {
    using Refusal = InstrumentSession::SaveRefusal;
    switch (refusal) {
        case Refusal::None:
            return;
        case Refusal::NotCapturing:
            UserDialogs::inform(QStringLiteral("Please start collecting data"));
            return;
        // This shares the over-1000 message, because the window never asks for a run longer than
        // that.
        case Refusal::LongRunFormat:  // the window asks for no long runs
        case Refusal::TooManyFrames:
            UserDialogs::inform(QStringLiteral("The input value cannot exceed 1000! "));
            return;
        case Refusal::TooFewFrames:
            UserDialogs::inform(QStringLiteral("The input value cannot be less than 1! "));
            return;
        case Refusal::SaveRunning:
            UserDialogs::inform(QStringLiteral("Please wait until the current save has finished."));
            return;
        case Refusal::NoDirectory:
            UserDialogs::inform(QStringLiteral("Please select a valid path"));
            return;
        case Refusal::BlankName:
            UserDialogs::inform(SaveName::refusalText(SaveName::Problem::Blank));
            return;
        case Refusal::UnsafeName:
            UserDialogs::inform(SaveName::refusalText(SaveName::Problem::Unsafe));
            return;
    }
}

void SavePage::showProgress(int frames, int total) {
    // For 1 frame of 3 the value is 33.33…: the bar shows 33 and the label shows "33%", since the
    // rounded value has no fraction for 'g' to print.
    const double percent = static_cast<double>(frames) / total * 100;
    m_form.progressBar->setValue(static_cast<int>(percent));
    // "Save success!" waits for the run's files to be closed (showFinished).
    m_form.label_savestate->setText(QString::number(std::round(percent), 'g', 6) + QStringLiteral("%"));
}

void SavePage::showFailure(const QString &file, const QString &reason) {
    m_form.label_savestate->setText(QStringLiteral("Save failed"));
    UserDialogs::inform(QStringLiteral("Save failed: could not write ") + QDir::toNativeSeparators(file) +
                        QStringLiteral("\n") + reason);
}

void SavePage::showInterruption(const QString &folder, int framesKept, int framesAsked) {
    m_form.label_savestate->setText(QStringLiteral("Save failed"));
    // With no frame kept, there is no folder worth naming, so a shorter message is shown.
    if (framesKept == 0) {
        UserDialogs::inform(
            QStringLiteral("Save interrupted: the instrument was disconnected before any frame was saved."));
        return;
    }
    UserDialogs::inform(QStringLiteral("Save interrupted: the instrument was disconnected.\n"
                                       "%1 of %2 frames were saved in %3.")
                            .arg(framesKept)
                            .arg(framesAsked)
                            .arg(QDir::toNativeSeparators(folder)));
}

void SavePage::showFinished(bool ok) {
    // A failed run keeps "Save failed".
    if (ok) {
        m_form.label_savestate->setText(QStringLiteral("Save success!"));
    }
}
