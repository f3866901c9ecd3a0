// The diagnostics card's work: capturing diagnostics and benchmarking the compare, with their
// progress and outcomes. It reads the machine the way the application's model does, and a failure
// becomes that model's last error, shown where every error is.
//
// A QObject confined to the UI thread; the capture and the benchmark run as background jobs on the
// application's pool, each cancelled by starting it again or by its cancel call.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/ObservableModel.h"
#include "Kestrix/Support/ProgressRelay.h"
#include "KestrixKit/FileTools/BenchmarkResult.h"
#include "KestrixKit/FileTools/DiagnosticsDump.h"

namespace kestrix::app {

class AppModel;

class DiagnosticsModel : public ObservableModel {
    Q_OBJECT

public:
    explicit DiagnosticsModel(AppModel& machine, QObject* parent = nullptr);
    ~DiagnosticsModel() override;

    AppModel& machine() const { return machine_; }
    const std::optional<QString>& diagnosticsProgress() const { return diagnosticsProgress_; }
    const std::optional<DiagnosticsDump>& lastDump() const { return lastDump_; }
    const std::vector<BenchmarkResult>& benchmarkResults() const { return benchmarkResults_; }
    const std::optional<QString>& benchmarkProgress() const { return benchmarkProgress_; }

    // Captures diagnostics into the default folder (cancelling a capture still running); the
    // result becomes lastDump and its folder is revealed. A cancelled capture stores nothing.
    void captureDiagnostics();
    void cancelDiagnostics();
    // Shows the last dump's folder selected in the file manager.
    void revealDump();
    // Benchmarks the compare over the listed backups `depth` levels deep (cancelling a run still
    // going); the results become benchmarkResults and are written to "benchmark.txt" beside the
    // diagnostics. A cancelled run stores nothing.
    void runBenchmark(int depth);
    void cancelBenchmark();
    // Whether work of a capture or a benchmark still runs (a cancelled one included).
    bool diagnosticsJobBusy() const { return diagnosticsJob_.isBusy(); }
    bool benchmarkJobBusy() const { return benchmarkJob_.isBusy(); }

    // The concurrency part of a benchmark over `backupCount` listed backups: how many of the
    // oldest backups it uses and how many pairs per level; none below 14 backups, which leave
    // too few disjoint pairs once the property sets have taken theirs.
    struct ConcurrencyPlan {
        std::size_t backups = 0;
        int pairsPerLevel = 0;
        friend bool operator==(const ConcurrencyPlan&, const ConcurrencyPlan&) = default;
    };
    static std::optional<ConcurrencyPlan> concurrencyPlan(std::size_t backupCount);

signals:
    // Each is followed by changed().
    void diagnosticsProgressChanged();
    void lastDumpChanged();
    void benchmarkResultsChanged();
    void benchmarkProgressChanged();

private:
    void notify(void (DiagnosticsModel::*fieldChanged)());
    void setDiagnosticsProgress(std::optional<QString> value);
    void setBenchmarkProgress(std::optional<QString> value);

    AppModel& machine_;
    std::optional<QString> diagnosticsProgress_;
    std::optional<DiagnosticsDump> lastDump_;
    std::vector<BenchmarkResult> benchmarkResults_;
    std::optional<QString> benchmarkProgress_;
    // Which run a progress line belongs to: a line of a run that is no longer current is dropped.
    std::uint64_t diagnosticsRun_ = 0;
    std::uint64_t benchmarkRun_ = 0;
    ProgressRelay<std::pair<std::uint64_t, QString>> diagnosticsRelay_;
    ProgressRelay<std::pair<std::uint64_t, QString>> benchmarkRelay_;

    // Declared last: destroyed first, each waits for its own work while the model is still whole.
    BackgroundJob diagnosticsJob_;
    BackgroundJob benchmarkJob_;
};

}  // namespace kestrix::app
