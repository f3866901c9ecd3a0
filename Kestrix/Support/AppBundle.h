// Where the parts of a Mac application bundle lie, seen from the program inside it
// (Kestrix.app/Contents/MacOS/Kestrix). Pure path arithmetic: nothing is looked up on disk.
#pragma once

#include <QString>

namespace kestrix::app::AppBundle {

// The bundle ("…/Kestrix.app") whose program folder is `programFolder`; empty when the program
// does not run from a bundle.
QString enclosing(const QString& programFolder);

// Where the update feed's network module is looked for (without the platform's prefix and suffix,
// which QLibrary adds): the bundle's plug-ins when the program runs from a bundle, otherwise
// lib/kestrix beside the programs' folder, in the build tree as in an installation.
QString networkModule(const QString& programFolder);

}  // namespace kestrix::app::AppBundle
