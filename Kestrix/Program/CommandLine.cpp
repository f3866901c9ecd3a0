/*
 * Turns the program's own arguments into Options and, when --root is given, checks that it is a
 * folder, resolves it and publishes it through the KESTRIX_SYSTEM_ROOT environment variable. parse
 * runs first, and adoptRoot reads its result.
 */
#include "Kestrix/Program/CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <sys/stat.h>

namespace kestrix::app::CommandLine {

const char* const usage =
    "usage: kestrix [--root DIR] [--dark] [--screenshot DIR] [--exit-after-first-paint]\n"
    "  --root DIR        read the simulated machine in DIR instead of this one\n"
    "  --dark            use the dark appearance\n"
    "  --screenshot DIR  write every section as a PNG file into DIR, then exit\n"
    "  --exit-after-first-paint  quit once the overview has been painted with the machine's state\n";

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    // Arguments that match nothing are skipped without complaint, which leaves Qt's own options in
    // place.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Consumes the following argument as the value; returns false when the option is last, so
        // "kestrix --root" makes parse return nullopt.
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--root") {
            if (!value(options.root)) return std::nullopt;
        } else if (arg.rfind("--root=", 0) == 0) {
            // Seven characters are the length of "--root=", so "--root=/tmp/m" gives "/tmp/m"; an
            // empty value is accepted.
            options.root = std::string(arg.substr(7));
        } else if (arg == "--screenshot") {
            if (!value(options.screenshots)) return std::nullopt;
        } else if (arg == "--dark") {
            options.dark = true;
        } else if (arg == "--exit-after-first-paint") {
            options.exitAfterFirstPaint = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            // Ends the process with status 0 right after printing, without returning.
            std::exit(0);
        }
    }
    return options;
}

bool adoptRoot(const Options& options) {
    // Without --root nothing is set and the call succeeds.
    if (!options.root) return true;
    struct stat info {};
    if (::stat(options.root->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "kestrix: %s is not a folder\n", options.root->c_str());
        return false;
    }
    // With a null buffer realpath allocates the result; when it fails the path is used as given,
    // and the third argument overwrites any value already set.
    char* resolved = ::realpath(options.root->c_str(), nullptr);
    ::setenv("KESTRIX_SYSTEM_ROOT", resolved ? resolved : options.root->c_str(), 1);
    std::free(resolved);
    return true;
}

}  // namespace kestrix::app::CommandLine
