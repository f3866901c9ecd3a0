// Reads the font configuration on a second thread while the toolkit starts.
//
// Reading it (parsing the configuration files, loading the font caches) is the largest single
// step before the first text can be measured, and it needs nothing from the toolkit. The window
// waits for it (join) before it measures any text, so the toolkit never starts a second read.
#pragma once

#include <thread>

namespace kestrix::app {

class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp() { join(); }
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace kestrix::app
