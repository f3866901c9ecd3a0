#include "Kestrix/Support/StartupWarmUp.h"

#include <fontconfig/fontconfig.h>

#include <chrono>

#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

StartupWarmUp::StartupWarmUp()
    : thread_([this] {
          FcInit();
          fontsRead_.set_value();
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
    if (thread_.joinable()) thread_.join();
}

void StartupWarmUp::waitForFonts(const std::function<bool()>& meanwhile) {
    if (!fonts_.valid()) return;
    if (meanwhile) {
        while (fonts_.wait_for(std::chrono::seconds(0)) != std::future_status::ready && meanwhile()) {
        }
    }
    fonts_.wait();
}

}  // namespace kestrix::app
