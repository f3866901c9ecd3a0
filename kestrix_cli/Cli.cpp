#include "kestrix_cli/Cli.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <iostream>
#include <memory>
#include <new>
#include <thread>

#include "KestrixKit/BackupTool/TMUtilError.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Error.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Platform/ChildProcess.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Platform/SystemRoot.h"
#include "kestrix_cli/Terminal.h"
#include "kestrix_cli/Usage.h"

namespace kestrix::cli {

namespace {

// Names a folder that exists; the message says where the name came from.
CLI::Validator existingRoot() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            std::error_code error;
            if (std::filesystem::is_directory(value, error)) return {};
            return "the system root \u201C" + value +
                   "\u201D is not a folder (set by --root or KESTRIX_SYSTEM_ROOT; a world made by "
                   "kestrix-sim create is one)";
        },
        "");
}

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const auto* sub : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
    return names;
}

// The first word that is not an option or a global option's value: the command the user meant.
std::optional<std::string> typedCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return std::nullopt;
        if (arg == "--root" || arg == "--db") {
            ++i;
            continue;
        }
        if (!arg.empty() && arg.front() == '-') continue;
        return std::string(arg);
    }
    return std::nullopt;
}

// The launcher's failure, with where the tool was looked for and how to point elsewhere.
std::string withLaunchHint(const TMUtilError& e) {
    return std::string(e.what()) + "\nThe backup tool was looked for at " + SystemRoot::path(TMUtilRunner::executablePath) +
           ". On a simulated machine, point --root (or KESTRIX_SYSTEM_ROOT) at the world's folder.";
}

}  // namespace

Cli::Cli() : app_("kestrix-cli \u2014 see what the backup service is doing", "kestrix-cli") {
    app_.formatter(wrappingFormatter());
    app_.add_option("--root", options_.root, "The system root to read the backup service from")
        ->envname("KESTRIX_SYSTEM_ROOT")
        ->type_name("DIR")
        ->check(existingRoot());
    app_.add_flag("--json", options_.json, "Print JSON instead of text");
    app_.add_option("--db", options_.db, "The comparison cache file (default: Kestrix/cache.sqlite in Application Support)")
        ->type_name("FILE");
    app_.set_version_flag("--version", std::string("kestrix-cli ") + KESTRIX_VERSION, "Print the version and exit");
    app_.require_subcommand(1);
    app_.fallthrough();
    app_.footer(programFooter());
}

CLI::App* Cli::addCommand(const std::string& name, const std::string& description, Action action) {
    CLI::App* sub = app_.add_subcommand(name, description);
    commands_.emplace_back(sub, std::move(action));
    return sub;
}

namespace {

// SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGQUIT become a stop request, taken on a
// thread of their own so that the work can end in order: the tool child terminated, the comparison
// recorded as cancelled. Left to their default, the last two would end the program and leave the
// tool running. A second signal ends the program at once. Returns where the first signal's number
// will be.
std::shared_ptr<std::atomic<int>> stopOnSignals(StopSource stop) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
    // Before any other thread exists, so that every thread inherits the mask; children get an
    // empty mask when they are spawned.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    auto caught = std::make_shared<std::atomic<int>>(0);
    std::thread([signals, stop, caught]() mutable {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) return;
        caught->store(signal);
        stop.request_stop();
        if (sigwait(&signals, &signal) != 0) return;
        ::signal(signal, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        ::raise(signal);
    }).detach();
    return caught;
}

// Output that did not reach its file (a full disk, a closed pipe) is a failure, not a success.
bool outputWritten() {
    errno = 0;
    std::cout.flush();
    if (std::cout) return true;
    const int error = errno;
    std::cerr << "Could not write the output" << (error ? std::string(": ") + std::strerror(error) : "") << ".\n";
    return false;
}

}  // namespace

int Cli::main(int argc, char** argv) {
    // Whoever started us may have ignored SIGCHLD; children's exit statuses would then be lost.
    ::signal(SIGCHLD, SIG_DFL);
    // Build time: the man page and the shell completions, from the command tree itself.
    if (argc == 3 && std::string_view(argv[1]) == "--generate") {
        const std::string document = generatedDocument(app_, argv[2]);
        if (document.empty()) return ExitStatus::usage;
        std::cout << document;
        return std::cout.flush() ? ExitStatus::done : ExitStatus::failed;
    }
    for (auto& [sub, action] : commands_) sub->footer(commandFooter(app_, sub->get_name()));

    if (argc == 1) {
        std::cerr << app_.help();
        return ExitStatus::usage;
    }
    if (auto typed = typedCommand(argc, argv)) {
        const auto names = commandNames(app_);
        if (std::find(names.begin(), names.end(), *typed) == names.end()) {
            std::cerr << "kestrix-cli: \u2018" << *typed << "\u2019 is not a command. See \u2018kestrix-cli --help\u2019.\n";
            if (auto near = nearestName(*typed, names)) std::cerr << "\nDid you mean \u2018" << *near << "\u2019?\n";
            return ExitStatus::usage;
        }
    }
    try {
        app_.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app_.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app_.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app_.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string command;
        for (auto& [sub, action] : commands_) {
            if (sub->parsed()) command = " " + sub->get_name();
        }
        std::cerr << "kestrix-cli" << command << ": " << e.what() << "\nRun \u2018kestrix-cli" << command
                  << " --help\u2019 for usage.\n";
        return ExitStatus::usage;
    }
    // The core reads the root once, at first use: it must be in place before any command runs,
    // and the tool's child processes inherit it. Made absolute so that typed paths can be told
    // to lie inside it.
    if (!options_.root.empty()) {
        ::setenv("KESTRIX_SYSTEM_ROOT", std::filesystem::absolute(options_.root).lexically_normal().string().c_str(), 1);
    }
    Terminal::setUp(options_.json);
    const auto caught = stopOnSignals(stop_);
    for (auto& [sub, action] : commands_) {
        if (!sub->parsed()) continue;
        try {
            const int code = action();
            return outputWritten() ? code : 1;
        } catch (const RunSuperseded&) {
            // Nobody cancelled this run: a later one of the same comparison owns it now.
            std::cout.flush();
            std::cerr << "Another run of this comparison began meanwhile and took it over; its result is the one "
                         "kept.\n";
            ChildProcess::waitForAbandoned();
            return ExitStatus::superseded;
        } catch (const Cancelled&) {
            std::cout.flush();
            std::cerr << "Cancelled\n";
            // A tool child that ignores the terminate signal is killed after its grace period;
            // the program does not leave before that.
            ChildProcess::waitForAbandoned();
            const int signal = caught->load();
            return signal ? 128 + signal : 130;
        } catch (const std::bad_alloc&) {
            std::cout.flush();
            std::cerr << "Out of memory.\n";
            return ExitStatus::failed;
        } catch (const UsageError& e) {
            std::cout.flush();
            std::cerr << "kestrix-cli " << sub->get_name() << ": " << visible(e.what(), true) << "\n";
            return ExitStatus::usage;
        } catch (const TMUtilError& e) {
            std::cout.flush();
            std::cerr << visible(e.kind() == TMUtilError::Case::launchFailed ? withLaunchHint(e) : std::string(e.what()), true)
                      << "\n";
            return ExitStatus::failed;
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << visible(e.what(), true) << "\n";
            return ExitStatus::failed;
        }
    }
    return ExitStatus::usage;
}

std::string systemPathOf(std::string_view typed) {
    if (typed.empty()) return {};
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(typed), error);
    if (error) path = std::filesystem::path(typed);
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return SystemRoot::strip(text);
}

std::string hostPathOf(std::string_view typed) {
    const std::string system = systemPathOf(typed);
    return system.empty() ? system : SystemRoot::path(system);
}

std::string isoDate(Date date) {
    using namespace std::chrono;
    auto ms = floor<milliseconds>(date);
    std::time_t t = system_clock::to_time_t(floor<seconds>(ms));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    auto millis = (ms.time_since_epoch() % 1000).count();
    if (millis < 0) millis += 1000;
    char out[64];  // room for any int, so the compiler can see nothing is cut
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(millis));
    return out;
}

std::string localDate(Date date) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string timestampText(Date date) { return Terminal::plainSpaces(Fmt::timestamp(date)); }

std::string relativeText(std::optional<Date> date, Date relativeTo) {
    return Terminal::plainSpaces(Fmt::relative(date, relativeTo));
}

Json jsonDate(const std::optional<Date>& date) { return date ? Json(isoDate(*date)) : Json(nullptr); }

std::string groupedNumber(long long n) {
    std::string digits = std::to_string(n < 0 ? -(n + 1) + 1ULL : static_cast<unsigned long long>(n));
    std::string out;
    int count = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (count && count % 3 == 0) out.push_back(',');
        out.push_back(*it);
        ++count;
    }
    if (n < 0) out.push_back('-');
    std::reverse(out.begin(), out.end());
    return out;
}

std::string signedSize(std::int64_t bytes) {
    if (bytes == 0) return Fmt::size(0);
    // The most negative size has no positive counterpart; one byte less shows the same.
    const std::int64_t magnitude = bytes > 0 ? bytes : bytes == INT64_MIN ? INT64_MAX : -bytes;
    return (bytes > 0 ? "+" : "\u2212") + Fmt::size(magnitude);
}

std::string signedSize(const std::optional<std::int64_t>& bytes) {
    return bytes ? signedSize(*bytes) : std::string(Fmt::unknownValue);
}

void printJson(const Json& json) { std::cout << json.dump(2, ' ', false, Json::error_handler_t::replace) << "\n"; }

std::string visible(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    auto hex = [&](const char* format, unsigned value) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, format, value);
        out += buffer;
    };
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            if (b >= 0x20 && b != 0x7F) out.push_back(static_cast<char>(b));
            else if (b == '\n') out += keepLineBreaks ? "\n" : "\\n";
            else if (b == '\t') out += keepLineBreaks ? "\t" : "\\t";
            else if (b == '\r') out += "\\r";
            else hex("\\x%02x", b);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) length = 2, cp = b & 0x1Fu;
        else if (b >= 0xE0 && b <= 0xEF) length = 3, cp = b & 0x0Fu;
        else if (b >= 0xF0 && b <= 0xF4) length = 4, cp = b & 0x07u;
        if (length && i + length <= n) {
            for (std::size_t k = 1; k < length; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) length = 0;
                else cp = (cp << 6) | (s[i + k] & 0x3Fu);
            }
        } else {
            length = 0;
        }
        const bool wellFormed = length && !(length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
                                !(length == 4 && (cp < 0x10000 || cp > 0x10FFFF));
        if (!wellFormed) {
            hex("\\x%02x", b);
            ++i;
        } else if (cp >= 0x80 && cp <= 0x9F) {
            hex("\\u%04x", cp);  // C1 controls: some terminals take U+009B for an escape
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

void Table::print(std::ostream& out) const {
    std::vector<std::size_t> widths;
    auto measure = [&](const std::vector<std::string>& row) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Terminal::displayWidth(row[i]));
    };
    std::vector<Row> rows;
    rows.reserve(rows_.size());
    for (const auto& r : rows_) {
        Row shown{{}, r.colour, r.colouredCell};
        for (const auto& cell : r.cells) shown.cells.push_back(visible(cell));
        rows.push_back(std::move(shown));
    }
    if (!header_.empty()) measure(header_);
    for (const auto& r : rows) measure(r.cells);
    // The columns before the last take what they need; the last wraps into what is left.
    std::size_t lastWidth = 0;
    if (wrap_ && !widths.empty()) {
        std::size_t before = 0;
        for (std::size_t i = 0; i + 1 < widths.size(); ++i) before += widths[i] + 2;
        const std::size_t total = Terminal::width();
        lastWidth = total > before + 24 ? total - before : 24;
    }
    auto emit = [&](const std::vector<std::string>& row, Terminal::Colour colour, std::size_t colouredCell) {
        std::string line;
        std::size_t indent = 0;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const bool last = i + 1 == row.size();
            if (last && lastWidth && row.size() == widths.size()) {
                // A bullet's continuation lines hang under its text.
                const std::size_t hang = row[i].starts_with("\u2022 ") ? 2 : 0;
                const auto parts = Terminal::wrap(row[i], lastWidth - hang);
                for (std::size_t k = 0; k < parts.size(); ++k) {
                    if (k) line += "\n" + std::string(indent + hang, ' ');
                    line += i == colouredCell ? Terminal::paint(parts[k], colour) : parts[k];
                }
                break;
            }
            line += i == colouredCell ? Terminal::paint(row[i], colour) : row[i];
            if (!last) {
                line += std::string(widths[i] - Terminal::displayWidth(row[i]) + 2, ' ');
                indent += widths[i] + 2;
            }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    };
    if (!header_.empty()) emit(header_, Terminal::Colour::none, 0);
    for (const auto& r : rows) emit(r.cells, r.colour, r.colouredCell);
}

}  // namespace kestrix::cli
