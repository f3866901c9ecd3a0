#include "Kestrix/Support/EventLoopChoice.h"

#include <QList>

#include <cstdlib>

namespace kestrix::app::EventLoopChoice {

namespace {

// The desktops for which Qt picks its GTK theme when no theme is named (its generic Unix theme's
// list), with the GTK-based ones it knows under other names.
bool gtkDesktop(const QByteArray& names) {
    static const QList<QByteArray> gtkBased{"gnome", "x-cinnamon", "cinnamon", "unity", "mate",
                                            "xfce",  "lxde",       "budgie",   "pantheon"};
    for (const QByteArray& name : names.toLower().split(':')) {
        for (const QByteArray& gtk : gtkBased) {
            if (name.trimmed().startsWith(gtk)) return true;
        }
    }
    return false;
}

bool chosen = false;

}  // namespace

bool qtLoop(const Environment& environment) {
    if (!environment.noGlib.isEmpty()) return true;
    if (!environment.platformTheme.isEmpty()) return !environment.platformTheme.toLower().contains("gtk");
    return !gtkDesktop(environment.currentDesktop) && !gtkDesktop(environment.desktopSession);
}

void apply() {
    const auto variable = [](const char* name) { return QByteArray(std::getenv(name)); };
    const Environment environment{variable("QT_QPA_PLATFORMTHEME"), variable("XDG_CURRENT_DESKTOP"),
                                  variable("DESKTOP_SESSION"), variable("QT_NO_GLIB")};
    chosen = environment.noGlib.isEmpty() && qtLoop(environment);
    if (chosen) ::setenv("QT_NO_GLIB", "1", 1);
}

void applied() {
    if (chosen) ::unsetenv("QT_NO_GLIB");
    chosen = false;
}

}  // namespace kestrix::app::EventLoopChoice
