// The dashboard's last card: captures diagnostics and, with Full Disk Access, benchmarks the
// compare. It keeps no state of its own: it shows the model's jobs and results and forwards its
// buttons to the model.
#pragma once

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

#include "Kestrix/Components/Card.h"
#include "KestrixKit/FileTools/BenchmarkResult.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace kestrix::app {

class BackFillModel;
class DiagnosticsModel;

// The texts of a benchmark row, computed without painting.
namespace BenchmarkRows {
// The smallest positive time per pair among the results without error.
std::optional<double> fastest(const std::vector<BenchmarkResult>& results);
// "0.42s/pair".
QString timeText(const BenchmarkResult& result);
// "1.07×", or none without a fastest time or a positive time of its own.
std::optional<QString> ratioText(const BenchmarkResult& result, std::optional<double> fastest);
// Within 5 % of the fastest: shown in the healthy colour.
bool isNearFastest(const BenchmarkResult& result, double fastest);
// "· 12 changes · 3 pairs", or none without a change count.
std::optional<QString> detailText(const BenchmarkResult& result);
}  // namespace BenchmarkRows

class DiagnosticsCard : public Card {
    Q_OBJECT
public:
    explicit DiagnosticsCard(DiagnosticsModel& model, QWidget* parent = nullptr);
    // Shows the background comparing's progress with a Cancel, and what kept pairs from being
    // compared, under the capture.
    void showBackFill(BackFillModel& backFill);

private:
    QWidget* buildPermissionNote();
    QWidget* buildBenchmarkSection();
    QWidget* buildDumpSection();
    void renderPermission();
    void renderCapture();
    void renderBenchmark();
    void renderDump();
    void renderBackFill();

    DiagnosticsModel& model_;
    QWidget* permissionNote_;
    QVBoxLayout* captureRow_;
    BackFillModel* backFill_ = nullptr;
    QVBoxLayout* backFillRow_;
    QWidget* benchmarkSection_;
    QVBoxLayout* benchmarkControls_;
    QVBoxLayout* benchmarkRows_;
    QWidget* dumpSection_;
    QVBoxLayout* dumpRows_;
};

}  // namespace kestrix::app
