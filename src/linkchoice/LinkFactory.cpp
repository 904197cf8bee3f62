#include "LinkFactory.h"

#include "D2xxLibraryLink.h"
#include "LinkLogging.h"
#include "SimulatedLink.h"
#include "UnavailableLink.h"

#if defined(VANTIKO_HAVE_LIBFTDI)
#include "LibFtdiLink.h"
#endif

namespace {

std::unique_ptr<UsbFifoLink> unavailable(const QString &reason, QString *diagnostic) {
    if (diagnostic) {
        *diagnostic = reason;
    }
    return std::make_unique<UnavailableLink>(reason.toStdString());
}

std::unique_ptr<UsbFifoLink> createD2xx(const QString &libraryFile, QString *diagnostic) {
    QString reason;
    std::unique_ptr<D2xxLibraryLink> link = D2xxLibraryLink::load(libraryFile, &reason);
    if (!link) {
        return unavailable(reason, diagnostic);
    }
    return link;
}

#if !defined(VANTIKO_HAVE_LIBFTDI)
QString libFtdiMissing() {
    return QStringLiteral("The libftdi1 link backend is not available in this build.");
}
#endif

std::unique_ptr<UsbFifoLink> createLibFtdi(QString *diagnostic) {
#if defined(VANTIKO_HAVE_LIBFTDI)
    (void)diagnostic;
    return std::make_unique<LibFtdiLink>();
#else
    return unavailable(libFtdiMissing(), diagnostic);
#endif
}

// The vendor's library where it is installed (on Windows and macOS the usual way to the device), libftdi1
// otherwise. Not finding the vendor's library is the usual case on Linux, not a failure; in a build without
// libftdi1 it leaves no way to a device, and that is reported like any backend that could not be had.
std::unique_ptr<UsbFifoLink> createDefault(const QString &libraryFile, QString *diagnostic) {
    QString reason;
    std::unique_ptr<D2xxLibraryLink> link = D2xxLibraryLink::load(libraryFile, &reason);
    if (link) {
        return link;
    }
#if defined(VANTIKO_HAVE_LIBFTDI)
    (void)diagnostic;
    qCInfo(lcLink).noquote() << reason << "Using libftdi1 instead.";
    return std::make_unique<LibFtdiLink>();
#else
    return unavailable(reason + QLatin1Char(' ') + libFtdiMissing(), diagnostic);
#endif
}

}  // namespace

std::unique_ptr<UsbFifoLink> LinkFactory::create(const LinkChoice &choice, QString *diagnostic) {
    const QString name = choice.backend.trimmed().toLower();
    if (name == QLatin1String("simulator")) {
        return std::make_unique<SimulatedLink>();
    }
    if (name == QLatin1String("d2xx")) {
        return createD2xx(choice.d2xxLibrary, diagnostic);
    }
    if (name == QLatin1String("libftdi")) {
        return createLibFtdi(diagnostic);
    }
    if (name.isEmpty()) {
        return createDefault(choice.d2xxLibrary, diagnostic);
    }
    return unavailable(
        QStringLiteral("Unknown link backend \"%1\" in VANTIKO_LINK (simulator, libftdi or d2xx).").arg(choice.backend),
        diagnostic);
}
