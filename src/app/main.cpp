#include <memory>

#include <QApplication>

#include "LinkChoice.h"
#include "LinkFactory.h"
#include "LinkLogging.h"
#include "LinkOptions.h"
#include "MainWindow.h"
#include "ProgramLook.h"
#include "StoredSettingsScreen.h"

int main(int argc, char *argv[]) {
    // Before the application object: --help and --version answer without a display.
    const LinkOptions options = LinkOptions::parse(LinkOptions::argumentsOf(argc, argv));
    if (options.finished()) {
        options.print();
        return options.exitCode();
    }
    ProgramLook::keepLightLook();
    QApplication app(argc, argv);
    ProgramLook::applyTo(app);
    QCoreApplication::setApplicationVersion(LinkOptions::version());
    QGuiApplication::setDesktopFileName(QStringLiteral("com.vexolan.vantiko"));  // packaging/*.desktop
    if (const QString note = StoredSettingsScreen::setAsideIfDamaged(); !note.isEmpty()) {
        qWarning("%s", qUtf8Printable(note));
    }

    // The link of the user's choice (options, then VANTIKO_LINK, then the vendor library or libftdi1).
    QString diagnostic;
    std::unique_ptr<UsbFifoLink> link = LinkFactory::create(LinkChoice::fromOptions(options), &diagnostic);
    if (!diagnostic.isEmpty()) {
        qCWarning(lcLink).noquote() << diagnostic;
    }
    qCInfo(lcLink) << "Using link backend" << link->backendName();
    auto window = std::make_unique<MainWindow>(link.get());
    ProgramLook::dress(*window);
    window->show();

    const int result = app.exec();
    // The window's session gives the device back; then the link (and a library it loaded) goes, while the
    // application object is still there.
    window.reset();
    link.reset();
    return result;
}
