/*
 * Works out bundle paths from the program folder's text alone. networkModule uses enclosing and
 * otherwise falls back to a lib folder beside the program folder.
 */
#include "Kestrix/Support/AppBundle.h"

#include <QDir>

namespace kestrix::app::AppBundle {

QString enclosing(const QString& programFolder) {
    const QString folder = QDir::cleanPath(programFolder);
    const QString contents = QStringLiteral("/Contents/MacOS");
    if (!folder.endsWith(contents)) return {};
    const QString bundle = folder.chopped(contents.size());
    // A folder named just ".app" is rejected: "/Kestrix.app/Contents/MacOS" gives "/Kestrix.app",
    // while "/x/.app/Contents/MacOS" gives empty.
    if (!bundle.endsWith(QStringLiteral(".app")) || bundle.endsWith(QStringLiteral("/.app"))) return {};
    return bundle;
}

QString networkModule(const QString& programFolder) {
    const QString bundle = enclosing(programFolder);
    if (!bundle.isEmpty()) return bundle + QStringLiteral("/Contents/PlugIns/kestrix/kestrix-network");
    return QDir::cleanPath(programFolder + QStringLiteral("/../lib/kestrix/kestrix-network"));
}

}  // namespace kestrix::app::AppBundle
