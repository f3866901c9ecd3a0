/*
 * Starts reading the font configuration on a thread at construction.
 */
#include "Kestrix/Support/FontConfigWarmUp.h"

#include <fontconfig/fontconfig.h>

namespace kestrix::app {

FontConfigWarmUp::FontConfigWarmUp() : thread_([] { FcInit(); }) {}

}  // namespace kestrix::app
