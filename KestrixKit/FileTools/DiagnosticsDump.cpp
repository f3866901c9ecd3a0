/*
 * Runs a fixed series of backup-tool probes into one folder and records each outcome as a Step, in
 * the order the steps ran. captureDiagnostics creates the folder and runs the five fixed tool
 * steps through runToolStep. It then adds either two compare steps or one explanatory placeholder,
 * depending on how many backups the runner lists, then the manifest probe. Last it writes the
 * index built by indexText. Every file goes through writeFile, which records a failed write in the
 * dump's unsaved list instead of throwing, so one unwritable file never ends the capture.
 */
#include "KestrixKit/FileTools/DiagnosticsDump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include "KestrixKit/FileTools/AtomicFile.h"
#include "KestrixKit/Insight/BackupManifest.h"
#include "KestrixKit/Insight/ManifestReader.h"
#include "KestrixKit/Platform/RegularFile.h"
#include "KestrixKit/Platform/SystemRoot.h"
#include "KestrixKit/Platform/UserDirs.h"
#include "KestrixKit/Text/TextTrim.h"

namespace kestrix {

namespace fs = std::filesystem;

namespace {

// The index file's name; it is written after every step has been recorded, so its text covers the
// manifest probe too.
constexpr std::string_view manifestIndexName = "manifest.txt";

// The engine is seeded once per thread from four random_device draws, so threads never share
// generator state; two 64-bit draws fill the 16 bytes, lowest byte first.
std::string freshUUID() {
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::array<unsigned char, 16> bytes;
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        std::uint64_t r = engine();
        for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(r >> (8 * j));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 split the 16 bytes into groups of 4, 2, 2, 2 and 6,
        // giving the 8-4-4-4-12 digit layout.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

// A failed write leaves the file out of the folder and is noted; the capture goes on.
void writeFile(const fs::path& folder, const std::string& name, std::string_view bytes,
               std::vector<DiagnosticsDump::Unsaved>& unsaved) {
    // The reason is the system message for errno as it stands when writeFileAtomically returns
    // false.
    if (!writeFileAtomically((folder / name).string(), bytes))
        unsaved.push_back({name, std::system_category().message(errno)});
}

// The whole file, or the system's description of why it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path, std::string& failure) {
    // failure is assigned only when no bytes came back, so on success it keeps whatever it held
    // before.
    auto file = RegularFile::read(path);
    if (!file.bytes) failure = file.reason;
    return std::move(file.bytes);
}

// One fixed probe: its label for progress and the index, the tool arguments, and the file its
// standard output is saved under; non-empty standard error goes beside it with ".stderr.txt"
// appended.
struct ToolStep {
    std::string label;
    std::vector<std::string> arguments;
    std::string fileName;
};

// Turns one tool run into a Step. When the tool cannot be run, exitCode stays empty and no file is
// written. Otherwise standard output is saved even when empty, and standard error only when it has
// text.
DiagnosticsDump::Step runToolStep(const TMUtilRunner& runner, const fs::path& folder, const ToolStep& step,
                                  const std::function<void(const std::string&)>& progress, StopToken stop,
                                  std::vector<DiagnosticsDump::Unsaved>& unsaved) {
    if (progress) progress(step.label);
    DiagnosticsDump::Step result{freshUUID(), step.label, step.arguments, std::nullopt, 0, std::nullopt};
    TMUtilResult run;
    try {
        run = runner.runRaw(step.arguments, TMUtilRunner::defaultKillAfter, {}, std::move(stop));
    } catch (const Cancelled&) {
        // Rethrown so a stop ends the whole capture instead of becoming one failed step; it is
        // caught ahead of Error so the general handler cannot take it.
        throw;
    } catch (const Error& e) {
        result.error = e.what();
        return result;
    }
    writeFile(folder, step.fileName, run.standardOutput, unsaved);
    if (!run.standardError.empty()) writeFile(folder, step.fileName + ".stderr.txt", run.standardError, unsaved);
    result.exitCode = run.exitCode;
    // Counts the bytes the tool produced, whether or not saving them succeeded.
    result.byteCount = static_cast<std::int64_t>(run.standardOutput.size());
    // A non-zero exit with empty standard error leaves an engaged but empty error: succeeded() is
    // still false, and note() skips the empty text, so the index shows the byte count.
    if (run.exitCode != 0) result.error = std::string(trimmedWhitespaceAndNewlines(run.standardErrorText()));
    return result;
}

// Looks up the machine directory, notes whether the manifest there exists and is readable, then
// reads, saves and parses it. The detail is built before reading, so both the success detail and
// the failure error say where it looked. A read failure and a parse failure end in the same error
// line.
DiagnosticsDump::Step manifestStep(const TMUtilRunner& runner, const fs::path& folder, StopToken stop,
                                   std::vector<DiagnosticsDump::Unsaved>& unsaved) {
    DiagnosticsDump::Step step{freshUUID(), "Backup manifest", {}, std::nullopt, 0, std::nullopt};
    // A reader of its own over a runner of its own, for the same tool.
    ManifestReader reader{TMUtilRunner(runner.executable())};
    // An empty answer records the step as the machinedirectory call with an error and no exit
    // code, so it counts as failed.
    const auto directory = reader.machineDirectory(std::move(stop));
    if (!directory) {
        step.arguments = {"machinedirectory"};
        step.error = "machinedirectory returned nothing.";
        return step;
    }
    const std::string path = *directory + "/" + std::string(BackupManifest::fileName);
    struct stat st;
    // stat and access only feed the detail text; the read below is tried whatever they report.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const bool readable = ::access(path.c_str(), R_OK) == 0;
    const std::string detail = "dir=" + *directory + " exists=" + (exists ? "true" : "false") +
                               " posixReadable=" + (readable ? "true" : "false");
    step.arguments = {path};
    std::string failure;
    auto bytes = readWholeFile(path, failure);
    if (bytes) {
        // The raw bytes are saved before parsing, so a manifest that fails to parse still ends up
        // in the folder.
        writeFile(folder, std::string(BackupManifest::fileName), *bytes, unsaved);
        try {
            const auto entries = BackupManifest::parse(*bytes);
            // The only place this step gets exitCode 0, and so the only way it can succeed.
            step.exitCode = 0;
            step.byteCount = static_cast<std::int64_t>(bytes->size());
            // Read and parsed is a success; the detail still says where and how much.
            step.detail = detail + " → parsed " + std::to_string(entries.size()) + " entries";
            return step;
        } catch (const Error& e) {
            // A parse error falls through to the shared failure line below, with exitCode still
            // empty and byteCount still 0.
            failure = e.what();
        }
    }
    step.error = detail + " → read failed: " + failure;
    return step;
}

}  // namespace

// Counts steps whose succeeded() holds; with eight steps and one failure the text is "7 of 8
// probes succeeded".
std::string DiagnosticsDump::summary() const {
    std::size_t succeeded = 0;
    for (const Step& s : steps) succeeded += s.succeeded() ? 1 : 0;
    return std::to_string(succeeded) + " of " + std::to_string(steps.size()) + " probes succeeded";
}

// A header with the summary, then three lines per step: status and label, the argument line, and
// the note or, when there is none, the byte count. For example, a successful "Engine status" that
// printed 120 bytes shows "OK    Engine status", "tmutil status" and "120 bytes".
std::string DiagnosticsDump::indexText() const {
    std::string text = "Kestrix diagnostics\n" + summary() + "\n\n";
    for (const Step& s : steps) {
        // "OK" plus two spaces is as wide as "FAIL", so the labels line up.
        text += s.succeeded() ? "OK  " : "FAIL";
        text += "  " + s.label + "\n";
        text += "      tmutil ";
        for (std::size_t i = 0; i < s.arguments.size(); ++i) {
            if (i) text += ' ';
            text += s.arguments[i];
        }
        text += "\n      ";
        text += s.note().value_or(std::to_string(s.byteCount) + " bytes");
        text += "\n";
    }
    return text;
}

std::string defaultDiagnosticsFolder() { return (fs::path(UserDirs::desktop()) / "Kestrix Diagnostics").string(); }

DiagnosticsDump captureDiagnostics(const TMUtilRunner& runner, const std::optional<std::string>& into, int depth,
                                   const std::function<void(const std::string&)>& progress, StopToken stop) {
    DiagnosticsDump dump;
    dump.directory = into ? *into : defaultDiagnosticsFolder();
    const fs::path folder = dump.directory;
    std::error_code ec;
    // create_directories reports no error for a folder that already exists, so a capture can reuse
    // a folder and replace files of the same names.
    fs::create_directories(folder, ec);
    if (ec) throw Error(SystemRoot::strip(dump.directory) + ": " + ec.message());

    // Run in this order whatever earlier steps returned; none of them needs another's output.
    const ToolStep toolSteps[] = {
        {"Destination info", {"destinationinfo", "-X"}, "destinationinfo.plist"},
        {"Engine status", {"status"}, "status.txt"},
        {"Machine directory", {"machinedirectory"}, "machinedirectory.txt"},
        {"Backup list", {"listbackups", "-m"}, "listbackups.txt"},
        {"Latest backup", {"latestbackup"}, "latestbackup.txt"},
    };
    for (const ToolStep& step : toolSteps)
        dump.steps.push_back(runToolStep(runner, folder, step, progress, stop, dump.unsaved));

    std::vector<std::string> backups;
    try {
        // Listed separately from the "Backup list" step, whose raw output is only saved, never
        // parsed here.
        backups = runner.backupPaths(stop);
    } catch (const Cancelled&) {
        throw;
    } catch (const Error&) {
        // Counts as no backups: the compare steps are replaced by the explanation below.
    }
    // The last entry is taken as the latest. With backups A, B and C, the pair step compares B to
    // C at the given depth, and the single step compares C against the live source at depth 1.
    if (backups.size() >= 2) {
        const std::string& last = backups[backups.size() - 1];
        const std::string& secondToLast = backups[backups.size() - 2];
        const std::string d = std::to_string(depth);
        dump.steps.push_back(runToolStep(
            runner, folder,
            {"Compare last two backups (depth " + d + ")", {"compare", "-X", "-D", d, secondToLast, last}, "compare-pair.plist"},
            progress, stop, dump.unsaved));
        dump.steps.push_back(runToolStep(runner, folder,
                                         {"Compare latest against live source (depth 1)",
                                          {"compare", "-X", "-D", "1", last},
                                          "compare-single.plist"},
                                         progress, stop, dump.unsaved));
    } else {
        // With fewer than two backups one placeholder stands in for both compares. It has no exit
        // code, so it counts as failed, and its text tells one backup apart from none; a listing
        // failure also counts as none.
        dump.steps.push_back({freshUUID(), "Compare backups", {"compare"}, std::nullopt, 0,
                              backups.size() == 1
                                  ? "Only 1 backup found; two are needed to compare."
                                  : "No backups could be listed — Full Disk Access is probably not granted."});
    }

    // The manifest probe runs last of the probes, through its own reader and runner for the same
    // executable.
    dump.steps.push_back(manifestStep(runner, folder, stop, dump.unsaved));
    // Written last, so a stop before this point leaves no index. A failed index write is added to
    // unsaved after the text was built, so the returned dump lists it while the index cannot.
    writeFile(folder, std::string(manifestIndexName), dump.indexText(), dump.unsaved);
    return dump;
}

}  // namespace kestrix
