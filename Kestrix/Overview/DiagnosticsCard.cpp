/*
 * Builds the dashboard's Diagnostics card and the free functions that turn benchmark results into
 * row texts. The card stacks an intro line, a permission note, a capture row, a back-fill row, a
 * benchmark section and a dump section. Each render method empties its own layout and builds new
 * widgets from the current DiagnosticsModel or BackFillModel state. Model signals call the
 * matching render methods. Capture and dump are re-rendered together, because the dump section
 * hides while a capture runs and the capture row's Reveal button depends on the last dump. Buttons
 * call the model's slots directly.
 */
#include "Kestrix/Overview/DiagnosticsCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Model/BackFillModel.h"
#include "Kestrix/Model/DiagnosticsModel.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

// ---- benchmark rows ------------------------------------------------------------------------

std::optional<double> BenchmarkRows::fastest(const std::vector<BenchmarkResult>& results) {
    // Results with an error or a time of zero or less are skipped. For example, times 0.40, 0.42,
    // 0 and one errored result give 0.40. An empty list, or one where every result is skipped,
    // gives none.
    std::optional<double> best;
    for (const auto& result : results) {
        const double time = result.secondsPerPair();
        if (result.error || time <= 0) continue;
        if (!best || time < *best) best = time;
    }
    return best;
}

QString BenchmarkRows::timeText(const BenchmarkResult& result) {
    // Two decimals: a result of 0.4237 seconds per pair reads "0.42s/pair".
    return QString::asprintf("%.2fs/pair", result.secondsPerPair());
}

std::optional<QString> BenchmarkRows::ratioText(const BenchmarkResult& result, std::optional<double> fastest) {
    const double time = result.secondsPerPair();
    if (!fastest || time <= 0) return std::nullopt;
    // For example, 0.42 against a fastest of 0.40 reads "1.05×". The fastest result itself reads
    // "1.00×".
    return QString::asprintf("%.2f\u00d7", time / *fastest);
}

bool BenchmarkRows::isNearFastest(const BenchmarkResult& result, double fastest) {
    // With a fastest of 0.40 the limit is 0.42, so 0.42 counts as near and 0.43 does not.
    // renderBenchmark calls this only after ratioText returned a value, which requires a fastest
    // time.
    return result.secondsPerPair() <= fastest * 1.05;
}

std::optional<QString> BenchmarkRows::detailText(const BenchmarkResult& result) {
    // A missing change count gives no detail. pairsUsed is printed whatever its value.
    if (!result.changeCount) return std::nullopt;
    return QStringLiteral("\u00b7 %1 changes \u00b7 %2 pairs").arg(*result.changeCount).arg(result.pairsUsed);
}

// ---- the card ------------------------------------------------------------------------------

namespace {

// The pixmap is drawn at the owner's device pixel ratio so it stays sharp on high-density screens.
// The label has no parent until a layout takes it.
QLabel* iconLabel(const QString& symbol, int size, const QColor& color, QWidget* owner) {
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(symbol, size, color, owner->devicePixelRatioF()));
    return icon;
}

// A column inside a widget, for a part of the card that appears and disappears as a whole.
QVBoxLayout* section(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// The row is returned without a parent. The caller places it into one of the card's column
// layouts.
QHBoxLayout* controlsRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    return row;
}

}  // namespace

// Sections are added in their on-screen order. captureRow_ and backFillRow_ are bare layouts that
// only their render methods fill. The back-fill row stays empty until showBackFill is called.
DiagnosticsCard::DiagnosticsCard(DiagnosticsModel& model, QWidget* parent)
    : Card(QStringLiteral("Diagnostics"), QStringLiteral("stethoscope"), parent), model_(model) {
    setObjectName(QStringLiteral("diagnosticsCard"));
    auto* intro = Text::label(QStringLiteral("Saves raw tmutil output to a folder on your Desktop. Read-only \u2014 nothing "
                                             "in your backups is modified."),
                              Theme::TextStyle::callout, Text::Tone::secondary);
    intro->setWordWrap(true);
    content()->addWidget(intro);

    content()->addWidget(buildPermissionNote());
    captureRow_ = new QVBoxLayout;
    captureRow_->setContentsMargins(0, 0, 0, 0);
    content()->addLayout(captureRow_);
    backFillRow_ = new QVBoxLayout;
    backFillRow_->setContentsMargins(0, 0, 0, 0);
    content()->addLayout(backFillRow_);
    content()->addWidget(buildBenchmarkSection());
    content()->addWidget(buildDumpSection());

    // Each part is made again only when what it shows changed: the buttons are new widgets each time.
    connect(&model_.machine(), &AppModel::fdaStatusChanged, this, &DiagnosticsCard::renderPermission);
    // Either signal re-renders both parts. The dump section shows only when no capture is in
    // progress, and the Reveal button appears only once a dump exists.
    for (auto signal : {&DiagnosticsModel::diagnosticsProgressChanged, &DiagnosticsModel::lastDumpChanged}) {
        connect(&model_, signal, this, [this] {
            renderCapture();
            renderDump();
        });
    }
    for (auto signal : {&DiagnosticsModel::benchmarkProgressChanged, &DiagnosticsModel::benchmarkResultsChanged}) {
        connect(&model_, signal, this, &DiagnosticsCard::renderBenchmark);
    }
    // Every section is filled once here, so the card is complete before any signal arrives.
    renderPermission();
    renderCapture();
    renderBenchmark();
    renderDump();
}

// Built once. After that, renderPermission only shows or hides it.
QWidget* DiagnosticsCard::buildPermissionNote() {
    permissionNote_ = new QWidget;
    auto* note = new QHBoxLayout(permissionNote_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(6);
    note->addWidget(iconLabel(QStringLiteral("info.circle"), 12, Theme::secondaryText(palette()), this));
    note->addWidget(Text::label(QStringLiteral("Without Full Disk Access most probes will record a permission error."),
                                Theme::TextStyle::caption, Text::Tone::secondary));
    note->addStretch(1);
    return permissionNote_;
}

// Only the header text is fixed. benchmarkControls_ and benchmarkRows_ are emptied and refilled on
// every renderBenchmark.
QWidget* DiagnosticsCard::buildBenchmarkSection() {
    benchmarkSection_ = new QWidget;
    benchmarkSection_->setObjectName(QStringLiteral("benchmarkSection"));
    auto* benchmark = section(benchmarkSection_, 8);
    benchmark->addWidget(divider());
    benchmark->addWidget(Text::label(QStringLiteral("Benchmark comparison strategies"), Theme::TextStyle::subheadline,
                                     Text::Tone::primary, QFont::Medium));
    auto* explanation = Text::label(
        QStringLiteral("Times property sets and concurrency levels, each against its own disjoint backup pairs so every "
                       "measurement starts cold. Takes a few minutes and reads only \u2014 nothing is modified."),
        Theme::TextStyle::caption, Text::Tone::secondary);
    explanation->setWordWrap(true);
    benchmark->addWidget(explanation);
    benchmarkControls_ = new QVBoxLayout;
    benchmark->addLayout(benchmarkControls_);
    benchmarkRows_ = new QVBoxLayout;
    benchmarkRows_->setSpacing(5);
    benchmark->addLayout(benchmarkRows_);
    return benchmarkSection_;
}

QWidget* DiagnosticsCard::buildDumpSection() {
    dumpSection_ = new QWidget;
    dumpSection_->setObjectName(QStringLiteral("dumpSection"));
    auto* dump = section(dumpSection_, 8);
    dump->addWidget(divider());
    dumpRows_ = new QVBoxLayout;
    dumpRows_->setSpacing(6);
    dump->addLayout(dumpRows_);
    return dumpSection_;
}

void DiagnosticsCard::renderPermission() {
    // Both lines test the same status, so exactly one of the two is visible: the note without Full
    // Disk Access, the benchmark section with it.
    permissionNote_->setVisible(model_.machine().fdaStatus() != FDAStatus::granted);
    benchmarkSection_->setVisible(model_.machine().fdaStatus() == FDAStatus::granted);
}

void DiagnosticsCard::renderCapture() {
    // Emptied first, because the buttons are new widgets each time. Without clearing, rows would
    // pile up on each change.
    clearLayout(captureRow_);
    auto* row = controlsRow();
    // While a capture runs, the row holds a spinner, the progress text and Cancel. Otherwise it
    // holds the capture button, plus Reveal Folder once a dump exists.
    if (const auto& progress = model_.diagnosticsProgress()) {
        row->addWidget(new Spinner);
        row->addWidget(Text::label(*progress, Theme::TextStyle::callout, Text::Tone::secondary));
        auto* cancel = new QPushButton(QStringLiteral("Cancel"));
        cancel->setObjectName(QStringLiteral("cancelDiagnostics"));
        connect(cancel, &QPushButton::clicked, &model_, &DiagnosticsModel::cancelDiagnostics);
        row->addWidget(cancel);
    } else {
        auto* capture = prominentButton(QStringLiteral("Capture Diagnostics"), QStringLiteral("square.and.arrow.down"));
        capture->setObjectName(QStringLiteral("captureDiagnostics"));
        connect(capture, &QPushButton::clicked, &model_, &DiagnosticsModel::captureDiagnostics);
        row->addWidget(capture);
        if (model_.lastDump()) {
            auto* reveal = new QPushButton(Icons::icon(QStringLiteral("folder"), Theme::primaryText(palette())),
                                           QStringLiteral("Reveal Folder"));
            reveal->setObjectName(QStringLiteral("revealDump"));
            connect(reveal, &QPushButton::clicked, &model_, [this] { model_.revealDump(); });
            row->addWidget(reveal);
        }
    }
    row->addStretch(1);
    captureRow_->addLayout(row);
}

void DiagnosticsCard::showBackFill(BackFillModel& backFill) {
    // Until this is called, backFill_ is null and nothing in this card calls renderBackFill.
    backFill_ = &backFill;
    connect(backFill_, &BackFillModel::changed, this, &DiagnosticsCard::renderBackFill);
    renderBackFill();
}

void DiagnosticsCard::renderBackFill() {
    clearLayout(backFillRow_);
    // The progress text takes priority. A problem is shown only when there is no progress text and
    // back-fill is enabled. Otherwise the row stays empty.
    const auto text = backFill_->progressText();
    if (text) {
        auto* row = controlsRow();
        // The spinner appears only in the comparing state. The progress text and Cancel appear for
        // any state that has a text.
        if (backFill_->state() == BackFillModel::State::comparing) row->addWidget(new Spinner);
        auto* label = Text::label(*text, Theme::TextStyle::caption, Text::Tone::secondary);
        label->setObjectName(QStringLiteral("backFillProgress"));
        row->addWidget(label);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"));
        cancel->setObjectName(QStringLiteral("cancelBackFill"));
        cancel->setToolTip(QStringLiteral("Stops comparing and turns it off"));
        connect(cancel, &QPushButton::clicked, backFill_, &BackFillModel::cancel);
        row->addWidget(cancel);
        row->addStretch(1);
        backFillRow_->addLayout(row);
    } else if (const auto& problem = backFill_->problem(); problem && backFill_->isEnabled()) {
        auto* label = Text::label(*problem, Theme::TextStyle::caption, Text::Tone::secondary);
        label->setObjectName(QStringLiteral("backFillProblem"));
        backFillRow_->addWidget(label);
    }
}

void DiagnosticsCard::renderBenchmark() {
    clearLayout(benchmarkControls_);
    clearLayout(benchmarkRows_);
    auto* row = controlsRow();
    if (model_.benchmarkProgress()) {
        row->addWidget(new Spinner);
        // A present but empty progress string still means a run is under way and reads "Working…".
        // No value at all means no run, and the Run button is shown.
        const QString progress = model_.benchmarkProgress()->isEmpty() ? QStringLiteral("Working\u2026")
                                                                       : *model_.benchmarkProgress();
        row->addWidget(Text::label(progress, Theme::TextStyle::caption, Text::Tone::secondary));
        auto* cancel = new QPushButton(QStringLiteral("Cancel"));
        cancel->setObjectName(QStringLiteral("cancelBenchmark"));
        connect(cancel, &QPushButton::clicked, &model_, &DiagnosticsModel::cancelBenchmark);
        row->addWidget(cancel);
    } else {
        auto* run = new QPushButton(Icons::icon(QStringLiteral("timer"), Theme::primaryText(palette())),
                                    QStringLiteral("Run Benchmark"));
        run->setObjectName(QStringLiteral("runBenchmark"));
        connect(run, &QPushButton::clicked, &model_, [this] { model_.runBenchmark(4); });
        row->addWidget(run);
    }
    row->addStretch(1);
    benchmarkControls_->addLayout(row);

    const auto& results = model_.benchmarkResults();
    // With no results only the controls row is shown, without the saved-file note.
    if (results.empty()) return;
    // The fastest time is computed once over all results, so every ratio uses the same base.
    const auto fastest = BenchmarkRows::fastest(results);
    for (const auto& result : results) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* label = Text::label(QString::fromStdString(result.label), Theme::TextStyle::caption);
        // The fixed label width lines up the time columns across rows.
        label->setFixedWidth(190);
        line->addWidget(label);
        if (result.error) {
            line->addWidget(Text::tinted(QString::fromStdString(*result.error), Theme::TextStyle::caption2, Theme::critical()));
        } else {
            auto* time = Text::label(BenchmarkRows::timeText(result), Theme::TextStyle::caption);
            time->setFont(Theme::monospaced(Theme::TextStyle::caption));
            line->addWidget(time);
            // A ratio comes back only when a fastest time exists, which is what lets isNearFastest
            // read *fastest.
            if (const auto ratio = BenchmarkRows::ratioText(result, fastest)) {
                QLabel* ratioLabel = BenchmarkRows::isNearFastest(result, *fastest)
                                         ? Text::tinted(*ratio, Theme::TextStyle::caption2, Theme::healthy())
                                         : Text::label(*ratio, Theme::TextStyle::caption2, Text::Tone::secondary);
                ratioLabel->setFont(Theme::monospaced(Theme::TextStyle::caption2));
                ratioLabel->setObjectName(QStringLiteral("ratio"));
                line->addWidget(ratioLabel);
            }
            if (const auto detail = BenchmarkRows::detailText(result)) {
                line->addWidget(Text::label(*detail, Theme::TextStyle::caption2, Text::Tone::secondary));
            }
        }
        line->addStretch(1);
        benchmarkRows_->addLayout(line);
    }
    benchmarkRows_->addWidget(Text::label(QStringLiteral("Saved to the diagnostics folder as benchmark.txt."),
                                          Theme::TextStyle::caption2, Text::Tone::tertiary));
}

void DiagnosticsCard::renderDump() {
    clearLayout(dumpRows_);
    const auto& dump = model_.lastDump();
    // The dump is hidden while a capture is in progress, even if an older dump exists, and hidden
    // when there is none.
    const bool shown = dump && !model_.diagnosticsProgress();
    dumpSection_->setVisible(shown);
    if (!shown) return;
    dumpRows_->addWidget(Text::label(QString::fromStdString(dump->summary()), Theme::TextStyle::subheadline,
                                     Text::Tone::primary, QFont::Medium));
    for (const auto& step : dump->steps) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        const bool ok = step.succeeded();
        // The icon is sized to the caption font's pixel size, green for a step that succeeded and
        // red for one that failed.
        line->addWidget(iconLabel(ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                                  Theme::pixelSize(Theme::TextStyle::caption), ok ? Theme::healthy() : Theme::critical(),
                                  this),
                        0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(Text::label(QString::fromStdString(step.label), Theme::TextStyle::callout));
        const auto note = step.note();
        // A step's note takes the place of its byte count, which is shown only when there is no
        // note.
        QLabel* detail = note ? Text::label(QString::fromStdString(*note), Theme::TextStyle::caption, Text::Tone::secondary)
                             : Text::label(QString::fromStdString(Fmt::integer(step.byteCount)) + QStringLiteral(" bytes"),
                                           Theme::TextStyle::caption, Text::Tone::tertiary);
        detail->setWordWrap(true);
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        dumpRows_->addLayout(line);
    }
}

}  // namespace kestrix::app
