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
#include <iostream>
#include <memory>
#include <new>
#include <thread>

#include "KestrixKit/Error.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Platform/ChildProcess.h"

namespace kestrix::cli {

Cli::Cli() : app_("kestrix-cli — see what the backup service is doing") {
    app_.add_option("--root", options_.root, "The system root to read the backup service from")
        ->envname("KESTRIX_SYSTEM_ROOT");
    app_.add_flag("--json", options_.json, "Print JSON instead of a table");
    app_.add_option("--db", options_.db, "The comparison cache file (default: Kestrix/cache.sqlite in Application Support)");
    app_.require_subcommand(1);
    app_.fallthrough();
}

CLI::App* Cli::addCommand(const std::string& name, const std::string& description, Action action) {
    CLI::App* sub = app_.add_subcommand(name, description);
    commands_.emplace_back(sub, std::move(action));
    return sub;
}

namespace {

// SIGINT and SIGTERM become a stop request, taken on a thread of their own so that the work can
// end in order: the tool child terminated, the comparison recorded as cancelled. A second signal
// ends the program at once. Returns where the first signal's number will be.
std::shared_ptr<std::atomic<int>> stopOnSignals(std::stop_source stop) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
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
    try {
        app_.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app_.exit(e);
    }
    // The core reads the root once, at first use: it must be in place before any command runs,
    // and the tool's child processes inherit it.
    if (!options_.root.empty()) ::setenv("KESTRIX_SYSTEM_ROOT", options_.root.c_str(), 1);
    const auto caught = stopOnSignals(stop_);
    for (auto& [sub, action] : commands_) {
        if (!sub->parsed()) continue;
        try {
            const int code = action();
            return outputWritten() ? code : 1;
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
            return 1;
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << visible(e.what(), true) << "\n";
            return 1;
        }
    }
    return 64;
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

namespace {
std::size_t displayWidth(const std::string& s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
}  // namespace

void Table::print(std::ostream& out) const {
    std::vector<std::size_t> widths;
    auto measure = [&](const std::vector<std::string>& row) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], displayWidth(row[i]));
    };
    std::vector<std::vector<std::string>> rows;
    rows.reserve(rows_.size());
    for (const auto& r : rows_) {
        std::vector<std::string> shown;
        for (const auto& cell : r) shown.push_back(visible(cell));
        rows.push_back(std::move(shown));
    }
    if (!header_.empty()) measure(header_);
    for (const auto& r : rows) measure(r);
    auto emit = [&](const std::vector<std::string>& row) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - displayWidth(row[i]) + 2, ' ');
        }
        out << line << "\n";
    };
    if (!header_.empty()) emit(header_);
    for (const auto& r : rows) emit(r);
}

}  // namespace kestrix::cli
