// The command-line front end's shared frame: global options, command registration and output.
//
// Each command group lives in its own file and registers its commands with addCommand(); main()
// parses, applies the global options (the system root must be set before any core call), then runs
// the one chosen command. A command prints JSON when --json is given, an aligned table otherwise;
// a failure prints its user-facing sentence on standard error and exits non-zero.
//
// Exit statuses: 0 done; 1 failed, nothing matched (as grep), or the rows shown are those of a
// comparison that did not finish; 2 a usage error; 3 the backup service is not set up on this
// machine; 4 another run of the same comparison took it over; 128 + N stopped by signal N.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KestrixKit/Comparison/Comparison.h"
#include "KestrixKit/Error.h"
#include "KestrixKit/Platform/StopToken.h"
#include "kestrix_cli/Terminal.h"

namespace kestrix::cli {

using Json = nlohmann::ordered_json;
using Date = std::chrono::system_clock::time_point;

namespace ExitStatus {
inline constexpr int done = 0;
inline constexpr int failed = 1;  // also: nothing matched
inline constexpr int usage = 2;
inline constexpr int notConfigured = 3;
inline constexpr int superseded = 4;
}  // namespace ExitStatus

// A command line that asks for something that cannot be: exits with ExitStatus::usage.
class UsageError : public Error {
public:
    using Error::Error;
};

struct Options {
    std::string root;  // --root: the system root
    bool json = false;  // --json
    std::string db;     // --db: the comparison cache file; empty for the default location
};

// Where a typed path names an item of the (possibly simulated) machine, as its backup tool sees
// it: made absolute against the working folder, a path inside the system root taken as the
// system path it stands for. "" for an empty text.
std::string systemPathOf(std::string_view typed);
// The same item where this program reaches it: under the system root.
std::string hostPathOf(std::string_view typed);

class Cli {
public:
    using Action = std::function<int()>;

    Cli();
    CLI::App& app() { return app_; }
    const Options& options() const { return options_; }
    // Requested when the program is asked to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT): long work
    // ends early, its tool child is terminated and the cache is left consistent.
    StopToken stopToken() const { return stop_.get_token(); }

    // Registers a subcommand; `action` runs after parsing when it is the chosen one.
    CLI::App* addCommand(const std::string& name, const std::string& description, Action action);

    int main(int argc, char** argv);

private:
    CLI::App app_;
    Options options_;
    std::vector<std::pair<CLI::App*, Action>> commands_;
    StopSource stop_;
};

// Command groups, one file each.
void addToolCommands(Cli& cli);
void addComparisonCommands(Cli& cli);
void addFileToolsCommands(Cli& cli);
void addHelperCommands(Cli& cli);

// Output helpers.
std::string isoDate(Date date);                       // "2024-03-05T09:15:00.000Z"
std::string localDate(Date date);                     // "2024-03-05 10:15:00" in the local zone
Json jsonDate(const std::optional<Date>& date);       // ISO text or null
template <typename T>
Json jsonOptional(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}
std::string groupedNumber(long long n);               // 1,234,567
// Text from outside (paths, names, the tool's messages) made safe for a terminal: control
// characters, C1 controls and bytes that are not UTF-8 are shown escaped ("\x1b", "\n", "\u009b")
// instead of being sent to the terminal. Line feeds and tabs are kept when `keepLineBreaks`.
std::string visible(std::string_view text, bool keepLineBreaks = false);
std::string signedSize(std::int64_t bytes);           // "+1.5 kB", "−1.5 kB" (U+2212) or the spelled-out zero
std::string signedSize(const std::optional<std::int64_t>& bytes);  // the same, or the unknown-value text
// The shared formatter's timestamp and relative age with plain spaces only, so that printed times
// can be searched as they read ("2:07 PM").
std::string timestampText(Date date);
std::string relativeText(std::optional<Date> date, Date relativeTo);
void printJson(const Json& json);
// Rows read from a comparison that did not finish say so: a note on standard error naming what
// they are. The exit status for such rows: ExitStatus::done for a finished comparison, else
// ExitStatus::failed. (ComparisonCommands.cpp)
int noteUnfinished(const Comparison& comparison);

// Rows of cells printed with every column padded to its widest cell (by characters); every cell is
// shown through visible().
class Table {
public:
    explicit Table(std::vector<std::string> header = {}) : header_(std::move(header)) {}
    // A row; with a colour, the cell at `colouredCell` is painted in it on a colour terminal.
    void add(std::vector<std::string> row, Terminal::Colour colour = Terminal::Colour::none, std::size_t colouredCell = 0) {
        rows_.push_back({std::move(row), colour, colouredCell});
    }
    // Wrap the last column's text at spaces so that each row fits the output's width.
    void wrapLastColumn() { wrap_ = true; }
    void print(std::ostream& out) const;
    bool empty() const { return rows_.empty(); }

private:
    struct Row {
        std::vector<std::string> cells;
        Terminal::Colour colour;
        std::size_t colouredCell;
    };
    std::vector<std::string> header_;
    std::vector<Row> rows_;
    bool wrap_ = false;
};

}  // namespace kestrix::cli
