// Prepares, on a second thread while the toolkit starts, what the first screen will need and
// keeps in process-wide caches.
//
// Reading the font configuration (fontconfig on Linux: parsing its files, loading the font caches)
// is the largest single step before the first text can be measured, and it needs nothing from the
// toolkit; the window waits for it (waitForFonts) before it measures any text, so the toolkit never
// starts a second read. The icons the window opens with are drawn next, by both threads (the UI thread
// while it waits for the fonts), and last the locale data behind the number and date formats is
// loaded, into caches the UI thread's own formatters then find filled.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "Kestrix/Components/Icons.h"

namespace kestrix::app {

class StartupWarmUp {
public:
    StartupWarmUp();
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

    // The shapes to draw ahead (Icons::prepare), once the application exists and knows the
    // screen's pixel ratio. Given at most once; the second thread waits for them (or for the end).
    void prepareIcons(std::vector<Icons::Shape> shapes, qreal devicePixelRatio);
    // Waits for the fonts, drawing the shapes still to draw meanwhile.
    void waitForFonts();

private:
    struct IconWork {
        std::vector<app::Icons::Shape> shapes;
        qreal devicePixelRatio = 1.0;
        std::atomic<std::size_t> next = 0;
        // Draws the next shape nobody has taken; false when none is left.
        bool drawNext();
    };

    std::promise<void> fontsRead_;
    std::future<void> fonts_ = fontsRead_.get_future();
    IconWork icons_;
    std::promise<void> iconsGiven_;
    std::future<void> iconsGivenFuture_ = iconsGiven_.get_future();
    bool iconsSet_ = false;
    std::thread thread_;
};

}  // namespace kestrix::app
