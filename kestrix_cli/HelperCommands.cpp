// The helper command: is the root helper installed, can its export be read, how old is it and how
// many backups does it hold, and what did the helper log last.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

#include "KestrixKit/Insight/BackupManifest.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Insight/ManifestReader.h"
#include "KestrixKit/Platform/HelperSetup.h"
#include "KestrixKit/Platform/RegularFile.h"
#include "KestrixKit/Platform/SystemRoot.h"
#include "kestrix_cli/Cli.h"

namespace kestrix::cli {

namespace {

// Filled by readStatus and printed by helperStatusCommand. The optional fields stay empty when the
// thing they describe could not be read.
struct HelperStatus {
    bool installed = false;     // the helper's executable is in place
    bool jobInstalled = false;  // every job definition file is in place
    bool exportReadable = false;
    std::optional<Date> exportModified;
    // Set only when the export was readable and parsed; otherwise, when parsing threw, exportError
    // holds why.
    std::optional<std::size_t> entryCount;
    std::optional<std::string> exportError;  // why the export gave no entry count
    bool logReadable = false;
    std::vector<std::string> logLines;
};

// True for an entry of any kind that stat can reach, following symbolic links.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The last `count` lines of the file; the log is never rotated by the helper, so only its end is
// read. Anything but a regular file there (a FIFO, a device) is no log: it is never waited on.
std::optional<std::vector<std::string>> lastLines(const std::string& path, std::size_t count) {
    // Reads at most the last 64 KiB (1 << 16 bytes). When anything before was skipped, the first
    // line may be cut and is dropped. A tail with no newline at all then yields no lines.
    const RegularFile::Contents tail = RegularFile::readTail(path, 1 << 16);
    if (!tail.bytes) return std::nullopt;
    const std::string& text = *tail.bytes;
    std::vector<std::string> lines;
    std::size_t begin = 0;
    if (tail.skipped > 0) begin = text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1;  // a cut line
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        // A last line without a closing newline is still kept, and a closing newline adds no empty
        // line, because `begin` then equals the size.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    // Keeps only the final `count` lines; a count of 0 leaves none.
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
}

HelperStatus readStatus(std::size_t logLineCount) {
    HelperStatus s;
    s.installed = exists(SystemRoot::path(HelperSetup::helperExecutablePath));
    const auto jobs = HelperSetup::jobDefinitionPaths(HelperSetup::platformServiceManager);
    // all_of is true for an empty list, so having no job definitions counts as installed.
    s.jobInstalled = std::all_of(jobs.begin(), jobs.end(), [](const auto& p) { return exists(SystemRoot::path(p)); });

    const std::string exportPath = ManifestReader::exportURL();
    // Readability and modification time are taken separately, so an export can be reported as
    // present but unreadable.
    s.exportReadable = ManifestReader::isHelperInstalled();
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(exportPath, error);
    // The file clock time is converted to system time and cast to Date's duration; it is left
    // unset when the time can't be read.
    if (!error) s.exportModified = std::chrono::time_point_cast<Date::duration>(std::chrono::file_clock::to_sys(modified));
    if (s.exportReadable) {
        try {
            s.entryCount = ManifestReader::readExport().size();
        } catch (const Error& e) {
            s.exportError = e.what();
        }
    }
    if (auto lines = lastLines(SystemRoot::path(HelperSetup::logPath), logLineCount)) {
        s.logReadable = true;
        s.logLines = std::move(*lines);
    }
    return s;
}

// The JSON form reports raw values and the export's age in seconds. The text form prints a table,
// then the log's last lines or why there are none. Both return 0 whatever the helper's state.
int helperStatusCommand(const Cli& cli, std::size_t logLineCount) {
    const HelperStatus s = readStatus(logLineCount);
    const Date now = std::chrono::system_clock::now();
    if (cli.options().json) {
        Json lines = Json::array();
        for (const auto& line : s.logLines) lines.push_back(line);
        std::optional<double> age;
        if (s.exportModified) age = std::chrono::duration<double>(now - *s.exportModified).count();
        printJson(Json{
            {"installed", s.installed},
            {"jobInstalled", s.jobInstalled},
            {"helperPath", std::string(HelperSetup::helperExecutablePath)},
            {"exportPath", ManifestReader::exportPath},
            {"exportReadable", s.exportReadable},
            {"exportModified", jsonDate(s.exportModified)},
            {"exportAgeSeconds", jsonOptional(age)},
            {"entryCount", jsonOptional(s.entryCount)},
            {"exportError", jsonOptional(s.exportError)},
            {"logPath", std::string(HelperSetup::logPath)},
            {"logReadable", s.logReadable},
            {"logLines", lines},
        });
        return 0;
    }

    Table t;
    t.add({"Helper", s.installed ? "installed at " + std::string(HelperSetup::helperExecutablePath) : "not installed"});
    t.add({"Job definition", s.jobInstalled ? "installed" : "missing"});
    // "readable" when the reader accepts it, "not readable" when only its modification time could
    // be read, and "none" otherwise.
    std::string exportState = s.exportReadable ? "readable" : s.exportModified ? "not readable" : "none";
    t.add({"Export", exportState + " (" + ManifestReader::exportPath + ")"});
    if (s.exportModified) t.add({"Export updated", relativeText(s.exportModified, now) + " (" + localDate(*s.exportModified) + ")"});
    if (s.entryCount) t.add({"Backups in export", groupedNumber(static_cast<long long>(*s.entryCount))});
    if (s.exportError) t.add({"Export error", *s.exportError});
    t.print(std::cout);

    std::cout << "\n";
    if (!s.logReadable) {
        std::cout << "No log at " << HelperSetup::logPath << "\n";
    } else if (s.logLines.empty()) {
        std::cout << "The log at " << HelperSetup::logPath << " is empty\n";
    } else {
        std::cout << "Last lines of " << HelperSetup::logPath << ":\n";
        for (const auto& line : s.logLines) std::cout << "  " << line << "\n";
    }
    return 0;
}

}  // namespace

void addHelperCommands(Cli& cli) {
    // Ten log lines unless -n or --lines gives another count.
    auto logLines = std::make_shared<std::size_t>(10);
    CLI::App* status = cli.addCommand("helper-status",
                                      "Whether the root helper is installed, its export's age and size, its last log lines",
                                      [&cli, logLines] { return helperStatusCommand(cli, *logLines); });
    status->add_option("-n,--lines", *logLines, "How many log lines to show")->capture_default_str();
}

}  // namespace kestrix::cli
