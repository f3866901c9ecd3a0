#include "kestrix_cli/Cli.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "KestrixKit/Error.h"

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

int Cli::main(int argc, char** argv) {
    try {
        app_.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app_.exit(e);
    }
    // The core reads the root once, at first use: it must be in place before any command runs,
    // and the tool's child processes inherit it.
    if (!options_.root.empty()) ::setenv("KESTRIX_SYSTEM_ROOT", options_.root.c_str(), 1);
    for (auto& [sub, action] : commands_) {
        if (!sub->parsed()) continue;
        try {
            return action();
        } catch (const Cancelled&) {
            std::cerr << "Cancelled\n";
            return 130;
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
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

void printJson(const Json& json) { std::cout << json.dump(2, ' ', false, Json::error_handler_t::replace) << "\n"; }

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
    if (!header_.empty()) measure(header_);
    for (const auto& r : rows_) measure(r);
    auto emit = [&](const std::vector<std::string>& row) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - displayWidth(row[i]) + 2, ' ');
        }
        out << line << "\n";
    };
    if (!header_.empty()) emit(header_);
    for (const auto& r : rows_) emit(r);
}

}  // namespace kestrix::cli
