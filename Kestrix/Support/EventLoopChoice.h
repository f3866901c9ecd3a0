// Which event loop the application runs on: Qt's own, or GLib's.
//
// Qt's own loop wakes once for a batch of posted events; GLib's writes to its wake-up descriptor for
// every one, and building and showing the window posts several hundred (a polish request per
// widget, a layout request per layout, an update per label). The only part of the program that
// needs GLib's loop is the GTK platform theme, whose native file dialogs run on it: desktops that
// may load that theme keep GLib's loop, everywhere else Qt's own is used.
#pragma once

#include <QByteArray>

namespace kestrix::app::EventLoopChoice {

// What decides, as the environment gives it (empty when unset).
struct Environment {
    QByteArray platformTheme;   // QT_QPA_PLATFORMTHEME
    QByteArray currentDesktop;  // XDG_CURRENT_DESKTOP, names separated by ":"
    QByteArray desktopSession;  // DESKTOP_SESSION
    QByteArray noGlib;          // QT_NO_GLIB, the person's own choice
};

// True when Qt's own event loop may be used.
bool qtLoop(const Environment& environment);

// Makes the choice for the application object about to be made (through QT_NO_GLIB, which Qt reads
// as it makes the main thread's dispatcher).
void apply();
// Takes the choice back out of the environment once the application object exists, so that the
// programs this one starts do not inherit it.
void applied();

}  // namespace kestrix::app::EventLoopChoice
