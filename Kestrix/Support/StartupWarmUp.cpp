#include "Kestrix/Support/StartupWarmUp.h"

#include <chrono>

#ifdef __linux__
#include <fontconfig/fontconfig.h>
#endif

#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

bool StartupWarmUp::IconWork::drawNext() {
    const std::size_t index = next++;
    if (index >= shapes.size()) return false;
    app::Icons::prepare(shapes[index], devicePixelRatio);
    return true;
}

StartupWarmUp::StartupWarmUp()
    : thread_([this] {
#ifdef __linux__
          FcInit();
#endif
          // Elsewhere the toolkit reads the system's font list itself, when it first needs it.
          fontsRead_.set_value();
          iconsGivenFuture_.wait();
          while (icons_.drawNext()) {
          }
          // One of each kind of text the overview formats; the results are thrown away, and so is
          // any failure: the screens meet it again and show it.
          try {
              const auto now = std::chrono::system_clock::now();
              Fmt::size(123'456'789);
              Fmt::duration(5400.0, Fmt::UnitsStyle::abbreviated);
              Fmt::relative(now - std::chrono::hours(3), now);
              Fmt::timestamp(now);
              Fmt::integer(12'345);
              Fmt::compactCount(12'345);
              Fmt::monthDay(now);
          } catch (...) {
          }
      }) {}

StartupWarmUp::~StartupWarmUp() {
    if (!iconsSet_) iconsGiven_.set_value();
    if (thread_.joinable()) thread_.join();
}

void StartupWarmUp::prepareIcons(std::vector<app::Icons::Shape> shapes, qreal devicePixelRatio) {
    if (iconsSet_) return;
    icons_.shapes = std::move(shapes);
    icons_.devicePixelRatio = devicePixelRatio;
    iconsSet_ = true;
    iconsGiven_.set_value();
}

void StartupWarmUp::waitForFonts() {
    if (!fonts_.valid()) return;
    while (fonts_.wait_for(std::chrono::seconds(0)) != std::future_status::ready && iconsSet_ && icons_.drawNext()) {
    }
    fonts_.wait();
}

}  // namespace kestrix::app
