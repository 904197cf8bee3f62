/*
 * Routes every modal message, question, dialog and file picker through one place. With no handler
 * set, each one runs a real blocking box or Qt file dialog. When a test has set a handler, each
 * call returns straight away with the handler's answer, so nothing blocks.
 */
#include "UserDialogs.h"

#include <optional>

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace {

// While this holds a handler, no message box, dialog or picker is ever shown.
std::optional<UserDialogs::Handler> g_handler;

const char *const framedStyle =
    "QMessageBox {  background-color: #F0F3F6;  color:black;  padding:20px;  border-style: solid;  "
    "border-width: 1px;  border-color: grey;  border-radius: 5px;}";

// exec runs a local event loop until the user answers, and returns the standard button that was
// pressed.
int runBox(const QString &text, UserDialogs::Look look, QMessageBox::StandardButtons buttons) {
    QMessageBox box;
    box.setText(text);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(QString());
    box.setStandardButtons(buttons);
    if (look == UserDialogs::Look::Framed) {
        box.setStyleSheet(framedStyle);
        box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    }
    return box.exec();
}

}  // namespace

void UserDialogs::inform(const QString &text, Look look) {
    if (g_handler) {
        g_handler->onMessage(text);
        return;
    }
    runBox(text, look, QMessageBox::Ok);
}

bool UserDialogs::askYesNo(const QString &text, Look look) {
    if (g_handler) {
        return g_handler->onMessage(text);
    }
    return runBox(text, look, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void UserDialogs::runModal(QDialog &dialog) {
    if (g_handler) {
        // The title stands in for the dialog's text. onMessage's answer is ignored here, and the
        // dialog itself is never executed.
        g_handler->onMessage(dialog.windowTitle());
        if (g_handler->onDialog) {
            g_handler->onDialog(dialog);
        }
        return;
    }
    dialog.exec();
}

QString UserDialogs::chooseDirectory(const QString &caption) {
    if (g_handler) {
        // An empty directory in the handler looks to callers like a cancelled picker.
        return g_handler->directory;
    }
    return QFileDialog::getExistingDirectory(nullptr, caption, QString(), QFileDialog::ShowDirsOnly);
}

QString UserDialogs::chooseSaveFile(const QString &caption, const QString &suggested, const QString &filter) {
    if (g_handler) {
        return g_handler->saveFile;
    }
    return QFileDialog::getSaveFileName(nullptr, caption, suggested, filter);
}

void UserDialogs::setHandler(Handler handler) {
    g_handler = std::move(handler);
}

void UserDialogs::clearHandler() {
    g_handler.reset();
}
