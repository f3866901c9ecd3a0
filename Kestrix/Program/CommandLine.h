// The program's own options; everything else on the command line is left for Qt (-platform, -style, …).
#pragma once

#include <optional>
#include <string>

namespace kestrix::app::CommandLine {

struct Options {
    std::optional<std::string> root;
    std::optional<std::string> screenshots;
    bool dark = false;
    bool exitAfterFirstPaint = false;
};

extern const char* const usage;

// None when an option lacks its value; --help prints the usage and ends the process.
std::optional<Options> parse(int argc, char** argv);

// Makes --root the process's system root, resolved, before any thread or child exists (it is read
// once, at first use, and the backup tool's children inherit it). False, after saying why, when it
// is not a folder.
bool adoptRoot(const Options& options);

}  // namespace kestrix::app::CommandLine
