// Prepares, on a second thread while the toolkit starts, what the first screen will need and
// keeps in process-wide caches.
//
// Reading the font configuration (parsing its files, loading the font caches) is the largest
// single step before the first text can be measured, and it needs nothing from the toolkit; the
// window waits for it (waitForFonts) before it measures any text, so the toolkit never starts a
// second read. The locale data behind the number and date formats is loaded next, into caches
// the UI thread's own formatters then find filled.
#pragma once

#include <functional>
#include <future>
#include <thread>

namespace kestrix::app {

class StartupWarmUp {
public:
    StartupWarmUp();
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

    // Calls `meanwhile` for as long as the fonts are still being read and it has more to do (it
    // says so by returning true), then waits for the fonts.
    void waitForFonts(const std::function<bool()>& meanwhile = {});

private:
    std::promise<void> fontsRead_;
    std::future<void> fonts_ = fontsRead_.get_future();
    std::thread thread_;
};

}  // namespace kestrix::app
