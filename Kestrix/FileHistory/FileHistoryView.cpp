/*
 * Builds the file-history screen on top of FileHistoryModel, which holds all its state: the view
 * keeps only widgets and reads everything else back from the model. The constructor builds each
 * block once. render() runs on every model change and every Full Disk Access change, and reapplies
 * that state: it toggles which blocks show, refills their texts, and rebuilds the Trace/Cancel
 * controls and the results area from scratch. Each VersionRow draws one distinct version with its
 * timeline dot. Its Export button goes through exportSpan, which opens a save dialog, and the
 * chosen destination then goes to the model's exportVersion. Completion runs in a loop: the field
 * asks the model to list a folder, and completionsChanged feeds the names back to the completer.
 */
#include "Kestrix/FileHistory/FileHistoryView.h"

#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStringListModel>
#include <QVBoxLayout>

#include "Kestrix/Components/Card.h"
#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/StatTile.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/FileHistory/FileHistoryModel.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Support/HomeFolder.h"
#include "Kestrix/Support/PlatformServices.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

namespace {

// A missing date is shown as "Unknown date" rather than left blank, so a version or backup with no
// known date still gets a readable line.
QString dateText(std::optional<Date> date) {
    return date ? QString::fromStdString(Fmt::timestamp(*date)) : QStringLiteral("Unknown date");
}

}  // namespace

// ---- version row ---------------------------------------------------------------------------

QString VersionRow::keptText(const FileVersionSpan& span) {
    // Plural only for a count other than one: 1 gives "kept in 1 backup", 3 gives "kept in 3
    // backups". The modified date is appended only when the version has one.
    const auto count = span.backupCount();
    QString text = QStringLiteral("kept in %1 backup%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
    if (span.version.modified) text += QStringLiteral(" \u00b7 modified ") + dateText(span.version.modified);
    return text;
}

// Uses the backup date of the probe it is given. versionsCard passes the model's firstHeld entry,
// or the span's first backup when there is none.
QString VersionRow::firstHeldText(const FileVersion& firstHeld) {
    return QStringLiteral("First in the backup of ") + dateText(firstHeld.backupDate);
}

// Lays the row out in three lines: the last-seen date (with a LATEST badge only on the newest
// row), then the size for a file or the change summary for a folder alongside the kept count, then
// the first-held backup. The Export button sits at the right.
VersionRow::VersionRow(const FileVersionSpan& span, const Details& details, bool isLatest,
                       std::function<void()> onExport, QWidget* parent)
    : QWidget(parent), isLatest_(isLatest) {
    setObjectName(QStringLiteral("versionRow"));
    auto* row = new QHBoxLayout(this);
    // The 24-pixel left margin leaves room for the timeline dot and line that paintEvent draws at
    // x = 8.
    row->setContentsMargins(24, 8, 0, 8);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(Text::label(dateText(span.lastSeen()), Theme::TextStyle::callout, Text::Tone::primary, QFont::Medium));
    if (isLatest) {
        auto* badge = new QLabel(QStringLiteral("LATEST"));
        badge->setObjectName(QStringLiteral("latest"));
        QFont font = Theme::font(Theme::TextStyle::caption2, QFont::Bold);
        // Integer arithmetic from left to right: 9 * 4 = 36, then 36 / 3 = 12 pixels.
        font.setPixelSize(9 * 4 / 3);
        badge->setFont(font);
        QColor fill = Theme::accent();
        // A faint accent fill behind the badge text. HexArgb keeps the alpha in the style sheet
        // colour, where a plain name would drop it.
        fill.setAlphaF(0.18f);
        badge->setContentsMargins(5, 2, 5, 2);
        badge->setStyleSheet(QStringLiteral("QLabel#latest { background: %1; color: %2; border-radius: 7px; }")
                                 .arg(fill.name(QColor::HexArgb), Theme::textTint(Theme::accent(), palette()).name()));
        first->addWidget(badge);
    }
    first->addStretch(1);
    texts->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    // An empty summary means the row shows the size, as for a file. That also covers a span with
    // no summary entry, which versionsCard passes as an empty string.
    if (details.summary.isEmpty()) {
        auto* size = Text::label(QString::fromStdString(Fmt::size(span.version.size)), Theme::TextStyle::caption,
                                 Text::Tone::tertiary);
        size->setFont(Theme::monospaced(Theme::TextStyle::caption));
        second->addWidget(size);
    } else {
        auto* summary = Text::label(details.summary, Theme::TextStyle::caption, Text::Tone::primary);
        summary->setObjectName(QStringLiteral("folderChanges"));
        second->addWidget(summary);
    }
    second->addWidget(Text::label(keptText(span), Theme::TextStyle::caption, Text::Tone::secondary));
    second->addStretch(1);
    texts->addLayout(second);
    auto* origin = Text::label(firstHeldText(details.firstHeld), Theme::TextStyle::caption, Text::Tone::tertiary);
    origin->setObjectName(QStringLiteral("firstHeld"));
    texts->addWidget(origin);
    row->addLayout(texts, 1);
    auto* button = new QPushButton(Icons::icon(QStringLiteral("square.and.arrow.up"), Theme::primaryText(palette())),
                                   QStringLiteral("Export"));
    button->setObjectName(QStringLiteral("export"));
    button->setFont(Theme::font(Theme::TextStyle::caption));
    // The lambda holds its own copy of onExport, so the callback stays valid after the constructor
    // returns.
    connect(button, &QPushButton::clicked, this, [onExport] { onExport(); });
    row->addWidget(button, 0, Qt::AlignVCenter);
}

// Puts the dot's centre 8 pixels in from the left, and down by the 8-pixel top margin plus half a
// callout line, so it lines up with the date text. Each row after the latest also draws a 1-pixel
// line from its dot to the row's bottom. The latest row's dot is accent-coloured, and the other
// rows use a half-transparent secondary colour.
void VersionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(8, 8 + QFontMetrics(Theme::font(Theme::TextStyle::callout)).height() / 2.0);
    if (!isLatest_) {
        QColor line = Theme::separator(palette());
        painter.fillRect(QRectF(centre.x() - 0.5, centre.y(), 1, height() - centre.y()), line);
    }
    QColor dot = isLatest_ ? Theme::accent() : Theme::secondaryText(palette());
    if (!isLatest_) dot.setAlphaF(0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    painter.drawEllipse(centre, 4, 4);
}

// ---- view ----------------------------------------------------------------------------------

FileHistoryView::FileHistoryView(FileHistoryModel& model, AppModel& app, QWidget* parent)
    : QWidget(parent), model_(model), app_(app) {
    setObjectName(QStringLiteral("history"));
    QVBoxLayout* column = nullptr;
    // scrollingColumn returns the outer scrolling widget and fills `column` with the layout the
    // blocks go into. contentHeight later measures through column_.
    column_ = scrollingColumn(this, column);

    // Without the permission: only the locked notice.
    column->addWidget(buildLockedCard());

    // Everything shown once access is granted sits in one widget, so render can swap it against
    // the locked card with two setVisible calls.
    unlocked_ = new QWidget;
    auto* blocks = new QVBoxLayout(unlocked_);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(16);
    blocks->addWidget(buildTraceCard());
    blocks->addWidget(buildErrorRow());
    blocks->addWidget(buildExportRow());
    blocks->addWidget(buildExportedRow());
    // results_ is emptied and refilled on every render, so nothing placed in it survives a model
    // change.
    results_ = new QVBoxLayout;
    results_->setSpacing(0);
    blocks->addLayout(results_);
    column->addWidget(unlocked_);
    column->addStretch(1);

    // render has to run once here as well: the signals only fire on later changes, and the blocks'
    // visibility is not set anywhere else.
    connect(&model_, &FileHistoryModel::changed, this, &FileHistoryView::render);
    connect(&app_, &AppModel::fdaStatusChanged, this, &FileHistoryView::render);
    render();
}

// locked_ is kept so that render can hide the card once access is granted. The guide button only
// re-emits guideRequested and leaves the rest to whoever listens.
QWidget* FileHistoryView::buildLockedCard() {
    auto* locked = new Card;
    locked_ = locked;
    locked->content()->setAlignment(Qt::AlignHCenter);
    locked->content()->addWidget(symbolLabel(QStringLiteral("lock.fill"), 28, Theme::secondaryText(palette()), this), 0,
                                 Qt::AlignHCenter);
    locked->content()->addWidget(Text::label(QStringLiteral("File history needs Full Disk Access"),
                                             Theme::TextStyle::headline),
                                 0, Qt::AlignHCenter);
    locked->content()->addWidget(Text::label(QStringLiteral("Reading a file\u2019s versions means looking inside each backup."),
                                             Theme::TextStyle::body, Text::Tone::secondary),
                                 0, Qt::AlignHCenter);
    auto* guide = prominentButton(QStringLiteral("Show me how"), QStringLiteral("sparkles"));
    connect(guide, &QPushButton::clicked, this, &FileHistoryView::guideRequested);
    locked->content()->addWidget(guide, 0, Qt::AlignHCenter);
    return locked_;
}

// The path to trace, its controls and the scan's progress.
QWidget* FileHistoryView::buildTraceCard() {
    auto* trace = new Card(QStringLiteral("Trace a file through every backup"), QStringLiteral("clock.arrow.circlepath"));
    // The machine's own person, not the process's: a simulated machine keeps its own.
    const QString userName = QString::fromStdString(app_.sources().userName);
    auto* hint = Text::label(QStringLiteral("Enter a path as it appears on your Mac, for example /Users/%1/Documents/notes.txt")
                                 .arg(userName),
                             Theme::TextStyle::caption, Text::Tone::secondary);
    hint->setWordWrap(true);
    trace->content()->addWidget(hint);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    field_ = new QLineEdit;
    field_->setObjectName(QStringLiteral("logicalPath"));
    field_->setPlaceholderText(QStringLiteral("/Users/%1/\u2026").arg(userName));
    // textEdited fires only for the person's typing, not for setText. So render putting the
    // model's path back into the field does not call setLogicalPath again.
    connect(field_, &QLineEdit::textEdited, &model_, &FileHistoryModel::setLogicalPath);
    // Return starts a trace only while none runs, the same as the Trace button being replaced by
    // Cancel during a run.
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (!model_.progress()) model_.scan();
    });
    // Completion from the newest backup's volume, one folder at a time as the path is typed.
    completions_ = new QStringListModel(this);
    completer_ = new QCompleter(completions_, this);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    field_->setCompleter(completer_);
    // Connected after setLogicalPath, so each keystroke first stores the path and then asks for
    // the names in its folder.
    connect(field_, &QLineEdit::textEdited, &model_, &FileHistoryModel::complete);
    // The model is told the chosen path directly. A chosen folder ends in "/", so complete lists
    // that folder's own names next.
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& path) {
        model_.setLogicalPath(path);
        model_.complete(path);  // a folder chosen offers its own names next
    });
    // Replaces the completer's list every time. The popup is reopened only while the person is in
    // a non-empty field, with the whole text as prefix, because completions are full paths on the
    // Mac.
    connect(&model_, &FileHistoryModel::completionsChanged, this, [this] {
        completions_->setStringList(model_.completions());
        if (!field_->hasFocus() || field_->text().isEmpty()) return;
        completer_->setCompletionPrefix(field_->text());
        completer_->complete();
    });
    row->addWidget(field_, 1);
    choose_ = new QPushButton(QStringLiteral("Choose\u2026"));
    choose_->setObjectName(QStringLiteral("choosePath"));
    choose_->setToolTip(QStringLiteral("Pick a file in the newest backup"));
    connect(choose_, &QPushButton::clicked, this, &FileHistoryView::choosePath);
    row->addWidget(choose_);
    controls_ = new QVBoxLayout;
    row->addLayout(controls_);
    trace->content()->addLayout(row);
    // Starts empty: render fills the text and shows the label only while a trace runs.
    progress_ = Text::label({}, Theme::TextStyle::caption, Text::Tone::secondary);
    trace->content()->addWidget(progress_);
    return trace;
}

QWidget* FileHistoryView::buildErrorRow() {
    errorRow_ = new QWidget;
    auto* error = new QHBoxLayout(errorRow_);
    error->setContentsMargins(4, 0, 4, 0);
    error->setSpacing(8);
    error->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 14, Theme::critical(), this), 0, Qt::AlignTop);
    errorText_ = Text::tinted({}, Theme::TextStyle::callout, Theme::critical());
    errorText_->setWordWrap(true);
    error->addWidget(errorText_, 1);
    return errorRow_;
}

// A running export, with its Cancel: a large version takes a while to copy.
QWidget* FileHistoryView::buildExportRow() {
    exportRow_ = new QWidget;
    exportRow_->setObjectName(QStringLiteral("exporting"));
    auto* exporting = new QHBoxLayout(exportRow_);
    exporting->setContentsMargins(4, 0, 4, 0);
    exporting->setSpacing(10);
    exporting->addWidget(new Spinner);
    exportText_ = Text::label({}, Theme::TextStyle::callout, Text::Tone::secondary);
    exportText_->setObjectName(QStringLiteral("exportText"));
    exporting->addWidget(exportText_);
    auto* cancelExport = new QPushButton(QStringLiteral("Cancel"));
    cancelExport->setObjectName(QStringLiteral("cancelExport"));
    connect(cancelExport, &QPushButton::clicked, &model_, &FileHistoryModel::cancelExport);
    exporting->addWidget(cancelExport);
    exporting->addStretch(1);
    return exportRow_;
}

// A finished export: where the file went, and a way to see it there.
QWidget* FileHistoryView::buildExportedRow() {
    exportedRow_ = new QWidget;
    exportedRow_->setObjectName(QStringLiteral("exported"));
    auto* exported = new QHBoxLayout(exportedRow_);
    exported->setContentsMargins(4, 0, 4, 0);
    exported->setSpacing(10);
    exported->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), 14, Theme::healthy(), this));
    exportedText_ = Text::label({}, Theme::TextStyle::callout, Text::Tone::secondary);
    exportedText_->setObjectName(QStringLiteral("exportedText"));
    exportedText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    exportedText_->setWordWrap(true);
    exported->addWidget(exportedText_, 1);
    auto* reveal = new QPushButton(QStringLiteral("Show in Folder"));
    reveal->setObjectName(QStringLiteral("revealExport"));
    connect(reveal, &QPushButton::clicked, &model_, &FileHistoryModel::revealExported);
    exported->addWidget(reveal, 0, Qt::AlignVCenter);
    return exportedRow_;
}

// Does nothing until the backups have been listed, since the dialog opens inside the newest
// backup's volume. A cancelled dialog returns an empty string and changes nothing.
void FileHistoryView::choosePath() {
    const auto volume = model_.newestVolume();
    if (!volume) return;
    const QString chosen = app_.platform().chooseFile(this, QStringLiteral("Choose a file to trace"), *volume);
    if (chosen.isEmpty()) return;
    // A file picked outside the backup has no versions in it: the path stays as it was.
    const auto path = FileHistoryModel::logicalPathIn(*volume, chosen);
    // Also gives up if a trace started while the dialog was open. Unlike typing, a chosen file is
    // traced at once.
    if (!path || model_.progress()) return;
    model_.setLogicalPath(*path);
    model_.scan();
}

// For example, "Deleted between <last backup holding it> and <first backup without it>", each date
// shown through dateText.
QString FileHistoryView::deletedText(const FileVersion& lastHeld, const FileVersion& firstWithout) {
    return QStringLiteral("Deleted between %1 and %2").arg(dateText(lastHeld.backupDate), dateText(firstWithout.backupDate));
}

// Where an item missing from the newest backup went: the two backups its deletion fell between.
QWidget* FileHistoryView::buildDeletedRow() {
    // Dereferences deleted() without checking it, so it may only be called when the model holds a
    // deletion, as versionsCard does.
    const auto& deleted = *model_.deleted();
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(symbolLabel(QStringLiteral("minus.circle.fill"), 14, Theme::critical(), this));
    auto* text = Text::label(deletedText(deleted.lastHeld, deleted.firstWithout), Theme::TextStyle::callout,
                             Text::Tone::primary, QFont::Medium);
    text->setObjectName(QStringLiteral("deletedBetween"));
    text->setWordWrap(true);
    line->addWidget(text, 1);
    return row;
}

// The height the column's layout asks for, which is the full content height even when the scroll
// area shows less.
int FileHistoryView::contentHeight() const { return column_->layout()->sizeHint().height(); }

// Proposes the version's own file name, taken from its path inside the backup, in the home folder
// of the machine's person. The init-capture copies the version, so the callback does not depend on
// the span still existing once a destination is chosen. The dialog's second argument is ignored.
void FileHistoryView::exportSpan(const FileVersionSpan& span) {
    // The dialog asks before replacing an existing file; nothing is written without that answer.
    const QString proposed = QFileInfo(QString::fromStdString(span.version.path)).fileName();
    app_.platform().chooseSaveLocation(this, QStringLiteral("Export this version out of the backup"),
                                       QDir(homeFolder(app_.sources().userName)).filePath(proposed),
                                       {QStringLiteral("All files (*)")},
                                       [this, version = span.version](const QString& destination, int) {
                                           model_.exportVersion(version, destination);
                                       });
}

// Safe to call any number of times: each call sets every block from the model's current state.
void FileHistoryView::render() {
    const bool granted = app_.fdaStatus() == FDAStatus::granted;
    locked_->setVisible(!granted);
    unlocked_->setVisible(granted);
    // The field is rewritten only when it differs from the model. While the person types the two
    // already match, so their cursor is not moved. When it is rewritten, the cursor goes back to 0
    // so a long path shows its start.
    if (field_->text() != model_.logicalPath()) {
        field_->setText(model_.logicalPath());
        field_->setCursorPosition(0);
    }
    // A progress text in the model marks a running trace. While one runs, the field and Choose are
    // disabled, and Choose also stays disabled until a newest volume is known.
    const bool running = model_.progress().has_value();
    field_->setEnabled(!running);
    choose_->setEnabled(!running && model_.newestVolume().has_value());
    renderControls(running);
    progress_->setVisible(running);
    progress_->setText(model_.progress().value_or(QString()));
    errorRow_->setVisible(model_.error().has_value());
    errorText_->setText(model_.error().value_or(QString()));
    exportRow_->setVisible(model_.exportProgress().has_value());
    exportText_->setText(model_.exportProgress().value_or(QString()));
    exportedRow_->setVisible(model_.exported().has_value());
    exportedText_->setText(QStringLiteral("Exported to %1").arg(model_.exported().value_or(QString())));

    clearLayout(results_);
    // Before the first completed trace, the results area stays empty. After one, an empty span
    // list gives the not-found card.
    if (!model_.hasSearched()) return;
    results_->addWidget(model_.spans().empty() ? notFoundCard() : versionsCard());
}

// Trace, or a spinner and Cancel while a trace runs.
void FileHistoryView::renderControls(bool running) {
    clearLayout(controls_);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    if (running) {
        row->addWidget(new Spinner);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"));
        cancel->setObjectName(QStringLiteral("cancelTrace"));
        connect(cancel, &QPushButton::clicked, &model_, &FileHistoryModel::cancel);
        row->addWidget(cancel);
    } else {
        auto* traceButton = prominentButton(QStringLiteral("Trace"), QStringLiteral("magnifyingglass"));
        traceButton->setObjectName(QStringLiteral("trace"));
        traceButton->setEnabled(!model_.logicalPath().trimmed().isEmpty());
        connect(traceButton, &QPushButton::clicked, &model_, &FileHistoryModel::scan);
        row->addWidget(traceButton);
    }
    controls_->addLayout(row);
}

// Reports how many backups were checked, so that a zero count can be told apart from a real search
// that found nothing.
Card* FileHistoryView::notFoundCard() {
    auto* empty = new Card;
    empty->setObjectName(QStringLiteral("notFound"));
    empty->content()->addWidget(symbolLabel(QStringLiteral("questionmark.folder"), 36, Theme::secondaryText(palette()), this),
                                0, Qt::AlignHCenter);
    empty->content()->addWidget(Text::label(QStringLiteral("Not found in any backup"), Theme::TextStyle::title3,
                                            Text::Tone::primary, QFont::DemiBold),
                                0, Qt::AlignHCenter);
    auto* description = Text::label(QStringLiteral("Checked %1 backups. Verify the path \u2014 it should be the path on "
                                                   "your Mac, not inside the backup.")
                                        .arg(model_.probedCount()),
                                    Theme::TextStyle::body, Text::Tone::secondary);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignCenter);
    empty->content()->addWidget(description);
    return empty;
}

// The counts as tiles, then one row per distinct version, newest first.
Card* FileHistoryView::versionsCard() {
    const auto& spans = model_.spans();
    auto* card = new Card(QStringLiteral("Versions"), QStringLiteral("square.stack.3d.up"));
    card->setObjectName(QStringLiteral("versions"));
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(20);
    const QColor tint = Theme::primaryText(palette());
    tiles->addWidget(new StatTile(QStringLiteral("Distinct versions"), QString::number(spans.size()),
                                  QStringLiteral("across %1 backups").arg(model_.probedCount()), tint));
    tiles->addWidget(new StatTile(QStringLiteral("Present in"), QString::number(model_.probedCount() - model_.missingCount()),
                                  QStringLiteral("backups"), tint));
    if (spans.front().version.size) {
        tiles->addWidget(new StatTile(QStringLiteral("Current size"), QString::fromStdString(Fmt::size(spans.front().version.size)),
                                      QStringLiteral("latest version"), tint));
    }
    tiles->addStretch(1);
    card->content()->addLayout(tiles);
    if (model_.deleted()) card->content()->addWidget(buildDeletedRow());
    const QString grouping =
        model_.isFolder()
            ? QStringLiteral("A folder\u2019s version is the set of items directly inside it: consecutive backups "
                             "holding the same items, unchanged, are grouped together.")
            : QStringLiteral("Time Machine carries unchanged files forward without copying them, so "
                             "consecutive backups holding the same version are grouped together.");
    auto* note = Text::label(grouping, Theme::TextStyle::caption, Text::Tone::secondary);
    note->setWordWrap(true);
    card->content()->addWidget(note);
    card->content()->addWidget(divider());
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const FileVersionSpan span = spans[i];
        // firstHeld and summaries are per span, but each is read only within its own length. Past
        // its end, a row falls back to the span's first backup and to no summary, which shows the
        // size.
        VersionRow::Details details{i < model_.firstHeld().size() ? model_.firstHeld()[i] : span.backups.front(),
                                    i < model_.summaries().size() ? model_.summaries()[i] : QString()};
        // The span is copied into the row's callback, so Export still has it after a later render
        // clears the rows. Only the first row is marked latest, and dividers go between rows,
        // never after the last.
        rows->addWidget(new VersionRow(span, details, i == 0, [this, span] { exportSpan(span); }));
        if (i + 1 < spans.size()) {
            rows->addWidget(rowDivider());
        }
    }
    card->content()->addLayout(rows);
    return card;
}

}  // namespace kestrix::app
