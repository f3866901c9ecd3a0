/*
 * Runs two independent tools on the pool. One is a diagnostics capture that writes a dump and
 * reveals its folder. The other is a comparison benchmark whose results are kept on screen and
 * written as a report. Each tool has a run counter, a relay of progress lines tagged with the run,
 * and a progress field whose presence means it is under way. Cancelling bumps the counter, cancels
 * the job and clears the progress. Failures are recorded in the machine's lastError.
 */
#include "Kestrix/Model/DiagnosticsModel.h"

#include <algorithm>
#include <filesystem>

#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Support/PlatformServices.h"
#include "KestrixKit/FileTools/AtomicFile.h"
#include "KestrixKit/FileTools/CompareBenchmark.h"

namespace kestrix::app {

DiagnosticsModel::DiagnosticsModel(AppModel& machine, QObject* parent)
    : ObservableModel(parent),
      machine_(machine),
      diagnosticsRelay_(this,
                        [this](const std::pair<std::uint64_t, QString>& line) {
                            // Lines of an older run, or lines that come after the progress was
                            // cleared by an ending or a cancel, are dropped.
                            if (line.first == diagnosticsRun_ && diagnosticsProgress_) setDiagnosticsProgress(line.second);
                        }),
      benchmarkRelay_(this,
                      [this](const std::pair<std::uint64_t, QString>& line) {
                          if (line.first == benchmarkRun_ && benchmarkProgress_) setBenchmarkProgress(line.second);
                      }),
      diagnosticsJob_(machine.pool(), this),
      benchmarkJob_(machine.pool(), this) {}

DiagnosticsModel::~DiagnosticsModel() = default;

void DiagnosticsModel::notify(void (DiagnosticsModel::*fieldChanged)()) {
    emit(this->*fieldChanged)();
    emit changed();
}

void DiagnosticsModel::setDiagnosticsProgress(std::optional<QString> value) {
    if (storeIfChanged(diagnosticsProgress_, std::move(value))) notify(&DiagnosticsModel::diagnosticsProgressChanged);
}

void DiagnosticsModel::setBenchmarkProgress(std::optional<QString> value) {
    if (storeIfChanged(benchmarkProgress_, std::move(value))) notify(&DiagnosticsModel::benchmarkProgressChanged);
}



void DiagnosticsModel::captureDiagnostics() {
    const std::uint64_t run = ++diagnosticsRun_;
    diagnosticsRelay_.reset();
    setDiagnosticsProgress(QStringLiteral("Starting\u2026"));
    diagnosticsJob_.start(
        [this, run](StopToken stop) {
            // The work runs on a pool thread and reads the machine's sources through this, posting
            // each label tagged with its run.
            return kestrix::captureDiagnostics(
                machine_.sources().runner, machine_.sources().diagnosticsFolder, 3,
                [this, run](const std::string& label) { diagnosticsRelay_.post({run, QString::fromStdString(label)}); },
                stop);
        },
        [this](DiagnosticsDump dump) {
            diagnosticsRelay_.reset();
            const QString directory = QString::fromStdString(dump.directory);
            // The dump is stored, with a signal only when it differs, and its folder is revealed
            // in every case.
            if (storeIfChanged(lastDump_, std::optional<DiagnosticsDump>(std::move(dump)))) notify(&DiagnosticsModel::lastDumpChanged);
            machine_.platform().revealFile(directory);
            setDiagnosticsProgress(std::nullopt);
        },
        [this](const QString& error) {
            diagnosticsRelay_.reset();
            machine_.setLastError(error);
            setDiagnosticsProgress(std::nullopt);
        });
}

void DiagnosticsModel::cancelDiagnostics() {
    // Bumping the run makes the relay drop any line the cancelled capture still posts.
    ++diagnosticsRun_;
    diagnosticsJob_.cancel();
    diagnosticsRelay_.reset();
    setDiagnosticsProgress(std::nullopt);
}

void DiagnosticsModel::revealDump() {
    // Does nothing before the first dump.
    if (lastDump_) machine_.platform().revealFile(QString::fromStdString(lastDump_->directory));
}

std::optional<DiagnosticsModel::ConcurrencyPlan> DiagnosticsModel::concurrencyPlan(std::size_t backupCount) {
    // Fewer than 14 backups give no plan. With 20 backups the plan uses 11 backups and min(5, 4) =
    // 4 pairs per level; with 14 it uses 5 backups and 2 pairs.
    if (backupCount < 14) return std::nullopt;
    return ConcurrencyPlan{backupCount - 9, std::min(static_cast<int>((backupCount - 10) / 2), 4)};
}

void DiagnosticsModel::runBenchmark(int depth) {
    const std::uint64_t run = ++benchmarkRun_;
    benchmarkRelay_.reset();
    setBenchmarkProgress(QStringLiteral("Listing backups\u2026"));
    struct Outcome {
        bool tooFew = false;
        std::vector<BenchmarkResult> results;
    };
    benchmarkJob_.start(
        [this, run, depth](StopToken stop) {
            std::vector<std::string> backups;
            try {
                backups = machine_.sources().runner.backupPaths(stop);
            } catch (const Cancelled&) {
                // Cancellation is rethrown so that it is not taken for an empty listing.
                throw;
            } catch (const std::exception&) {
                // A listing that fails counts as no backups: the benchmark cannot start either way.
            }
            if (stop.stop_requested()) throw Cancelled();
            // Fewer than two backups are not an error of the job: the finish handler reports them
            // as a sentence and keeps the earlier results.
            if (backups.size() < 2) return Outcome{true, {}};
            const std::string tool = machine_.sources().runner.executable();
            const CompareBenchmark::Progress progress = [this, run](const std::string& line) {
                benchmarkRelay_.post({run, QString::fromStdString(line)});
            };
            Outcome outcome;
            outcome.results = CompareBenchmark::propertySets(backups, 3, depth, progress, stop, tool);
            if (stop.stop_requested()) throw Cancelled();
            if (const auto plan = concurrencyPlan(backups.size())) {
                // The first plan->backups paths of the listing feed the concurrency runs.
                const std::vector<std::string> oldest(backups.begin(), backups.begin() + static_cast<std::ptrdiff_t>(plan->backups));
                auto more = CompareBenchmark::concurrency(oldest, {1, 4}, plan->pairsPerLevel, CompareOptions::fast(depth),
                                                          progress, stop, tool);
                outcome.results.insert(outcome.results.end(), more.begin(), more.end());
            }
            if (stop.stop_requested()) throw Cancelled();
            // The report is a convenience beside the results on screen: a failure to write it is ignored.
            const std::filesystem::path folder = machine_.sources().diagnosticsFolder.value_or(defaultDiagnosticsFolder());
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
            writeFileAtomically((folder / "benchmark.txt").string(), CompareBenchmark::report(outcome.results));
            return outcome;
        },
        [this](Outcome outcome) {
            benchmarkRelay_.reset();
            if (outcome.tooFew) {
                machine_.setLastError(QStringLiteral("Need at least two backups to benchmark."));
            } else if (storeIfChanged(benchmarkResults_, std::move(outcome.results))) {
                notify(&DiagnosticsModel::benchmarkResultsChanged);
            }
            setBenchmarkProgress(std::nullopt);
        },
        [this](const QString& error) {
            benchmarkRelay_.reset();
            machine_.setLastError(error);
            setBenchmarkProgress(std::nullopt);
        });
}

void DiagnosticsModel::cancelBenchmark() {
    // Bumping the run makes the relay drop any line the cancelled benchmark still posts.
    ++benchmarkRun_;
    benchmarkJob_.cancel();
    benchmarkRelay_.reset();
    setBenchmarkProgress(std::nullopt);
}

}  // namespace kestrix::app
