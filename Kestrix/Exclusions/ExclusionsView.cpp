#include "Kestrix/Exclusions/ExclusionsView.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Kestrix/Components/Card.h"
#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Exclusions/ExclusionsModel.h"
#include "KestrixKit/Platform/SystemRoot.h"

namespace kestrix::app {

namespace {

QLabel* wrapped(QLabel* label) {
    label->setWordWrap(true);
    return label;
}

const QString chooserCaption = QStringLiteral("Choose files or folders to manage");

}  // namespace

// ---- switch --------------------------------------------------------------------------------

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(3, 3, -3, -3);
    if (hasFocus()) {
        QColor ring = Theme::accent();
        ring.setAlphaF(0.6f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.drawRoundedRect(outer, outer.height() / 2, outer.height() / 2);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? Theme::accent() : Theme::separator(palette()).darker(110));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

// ---- row -----------------------------------------------------------------------------------

QString ExclusionRow::badgeText(const ExclusionStatus& status) {
    if (status.canToggle() || !status.isExcluded() || !status.reason) return {};
    switch (*status.reason) {
        case ExclusionReason::systemSkipPath: return QStringLiteral("System rule");
        case ExclusionReason::inherited: return QStringLiteral("Inherited");
        case ExclusionReason::ownMarker: break;
    }
    return {};
}

ExclusionRow::ExclusionRow(const ExclusionStatus& status, std::function<void(bool)> onToggle,
                           std::function<void()> onStopTracking, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("exclusionRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(10);

    QString stateSymbol = QStringLiteral("questionmark.circle");
    QColor stateColor = Theme::secondaryText(palette());
    if (status.state == ExclusionState::included) {
        stateSymbol = QStringLiteral("checkmark.circle");
        stateColor = Theme::healthy();
    } else if (status.state == ExclusionState::excluded) {
        stateSymbol = QStringLiteral("nosign");
        stateColor = Theme::warning();
    }
    auto* state = symbolLabel(stateSymbol, 16, stateColor, this);
    state->setFixedWidth(18);
    state->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(state, 0, Qt::AlignTop);

    // Tracked paths are places in this process's file system; under a simulated system root the
    // row shows them as the machine names them.
    const QString path = QString::fromStdString(SystemRoot::strip(status.path));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(Text::label(QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName(),
                                 Theme::TextStyle::callout));
    auto* full = Text::monospacedLine(path);
    full->setFont(Theme::monospaced(Theme::TextStyle::caption2));
    texts->addWidget(full);
    const QString explanation = QString::fromUtf8(status.explanation().data(), static_cast<qsizetype>(status.explanation().size()));
    texts->addWidget(wrapped(status.canToggle() ? Text::label(explanation, Theme::TextStyle::caption2, Text::Tone::secondary)
                                                : Text::tinted(explanation, Theme::TextStyle::caption2, Theme::warning())));
    row->addLayout(texts, 1);

    if (status.canToggle()) {
        auto* toggle = new Switch;
        toggle->setObjectName(QStringLiteral("excludedSwitch"));
        toggle->setAccessibleName(QStringLiteral("Excluded"));
        toggle->setChecked(status.isExcluded());
        connect(toggle, &Switch::toggled, this, [onToggle](bool on) { onToggle(on); });
        row->addWidget(toggle, 0, Qt::AlignVCenter);
    } else if (const QString badge = badgeText(status); !badge.isEmpty()) {
        auto* label = Text::tinted(badge, Theme::TextStyle::caption2, Theme::warning(), QFont::Medium);
        label->setObjectName(QStringLiteral("badge"));
        QColor fill = Theme::warning();
        fill.setAlphaF(0.15f);
        label->setContentsMargins(8, 4, 8, 4);
        label->setStyleSheet(QStringLiteral("QLabel#badge { background: %1; border-radius: %2px; }")
                                 .arg(fill.name(QColor::HexArgb))
                                 .arg((label->sizeHint().height()) / 2));
        row->addWidget(label, 0, Qt::AlignVCenter);
    }

    auto* stop = new QPushButton;
    stop->setObjectName(QStringLiteral("stopTracking"));
    stop->setFlat(true);
    stop->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), Theme::secondaryText(palette())));
    stop->setAccessibleName(QStringLiteral("Stop tracking"));
    stop->setToolTip(QStringLiteral("Stop tracking this item here. Does not change its exclusion."));
    connect(stop, &QPushButton::clicked, this, [onStopTracking] { onStopTracking(); });
    row->addWidget(stop, 0, Qt::AlignVCenter);
}

// ---- view ----------------------------------------------------------------------------------

ExclusionsView::ExclusionsView(ExclusionsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("exclusions"));
    QVBoxLayout* column = nullptr;
    column_ = scrollingColumn(this, column);

    auto* intro = new Card(QStringLiteral("What\u2019s left out of backups"), QStringLiteral("nosign"));
    intro->content()->addWidget(wrapped(Text::label(
        QStringLiteral("Excluding an item marks it with an extended attribute that Time Machine checks. The item\u2019s "
                       "contents are never modified, and the change takes effect on the next backup."),
        Theme::TextStyle::callout, Text::Tone::secondary)));
    auto* controls = new QHBoxLayout;
    controls->setSpacing(10);
    add_ = prominentButton(QStringLiteral("Add Items\u2026"), QStringLiteral("plus"));
    add_->setObjectName(QStringLiteral("addItems"));
    // One chooser cannot pick files and folders alike on every desktop: the person says which.
    auto* menu = new QMenu(add_);
    menu->addAction(QStringLiteral("Files\u2026"), this, [this] { chooseItems(false); });
    menu->addAction(QStringLiteral("Folder\u2026"), this, [this] { chooseItems(true); });
    connect(add_, &QPushButton::clicked, this, [this, menu] { menu->popup(add_->mapToGlobal(QPoint(0, add_->height()))); });
    controls->addWidget(add_);
    spinner_ = new Spinner;
    controls->addWidget(spinner_);
    controls->addStretch(1);
    intro->content()->addLayout(controls);
    column->addWidget(intro);

    errorRow_ = new QWidget;
    auto* error = new QHBoxLayout(errorRow_);
    error->setContentsMargins(4, 0, 4, 0);
    error->setSpacing(8);
    error->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 14, Theme::warning(), this), 0, Qt::AlignTop);
    errorText_ = wrapped(Text::label({}, Theme::TextStyle::callout));
    error->addWidget(errorText_, 1);
    column->addWidget(errorRow_);

    auto* trackedCard = new Card(QStringLiteral("Tracked items"), QStringLiteral("list.bullet"));
    trackedCard->content()->addWidget(wrapped(Text::label(
        QStringLiteral("Items you\u2019ve added here. macOS offers no way to list every excluded item on a disk, so this "
                       "is a working list rather than a complete inventory."),
        Theme::TextStyle::caption, Text::Tone::secondary)));
    rows_ = new QVBoxLayout;
    rows_->setSpacing(0);
    trackedCard->content()->addLayout(rows_);
    column->addWidget(trackedCard);

    rules_ = new Card(QStringLiteral("System-wide rules"), QStringLiteral("lock.shield"));
    rules_->setObjectName(QStringLiteral("systemRules"));
    rules_->content()->addWidget(wrapped(Text::label(
        QStringLiteral("Path rules stored in Time Machine\u2019s own settings. Changing these requires administrator "
                       "privileges, which Kestrix does not request \u2014 use System Settings \u2192 General \u2192 Time "
                       "Machine \u2192 Options."),
        Theme::TextStyle::caption, Text::Tone::secondary)));
    ruleLines_ = new QVBoxLayout;
    ruleLines_->setSpacing(8);
    rules_->content()->addLayout(ruleLines_);
    column->addWidget(rules_);
    column->addStretch(1);

    connect(&model_, &ExclusionsModel::changed, this, &ExclusionsView::render);
    render();
}

int ExclusionsView::contentHeight() const { return column_->layout()->sizeHint().height(); }

void ExclusionsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.refresh();
}

void ExclusionsView::chooseItems(bool folders) {
    QStringList chosen;
    if (folders) {
        const QString folder = QFileDialog::getExistingDirectory(this, chooserCaption, startFolder_);
        if (!folder.isEmpty()) chosen << folder;
    } else {
        chosen = QFileDialog::getOpenFileNames(this, chooserCaption, startFolder_);
    }
    if (!chosen.isEmpty()) model_.addPaths(chosen);
}

void ExclusionsView::renderRows() {
    if (shownStatuses_ == model_.statuses()) return;
    shownStatuses_ = model_.statuses();
    // A switch or stop button that had the focus hands it to its item's new row.
    QString focusedPath;
    QString focusedName;
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto* row = qobject_cast<ExclusionRow*>(w)) {
            focusedPath = row->property("path").toString();
            focusedName = QApplication::focusWidget()->objectName();
            break;
        }
    }

    clearLayout(rows_);
    if (model_.statuses().empty()) {
        auto* empty = Text::label(QStringLiteral("Nothing tracked yet. Use Add Items to choose files or folders."),
                                  Theme::TextStyle::callout, Text::Tone::secondary);
        empty->setObjectName(QStringLiteral("emptyTracked"));
        empty->setContentsMargins(20, 20, 20, 20);
        rows_->addWidget(empty);
    }
    for (const auto& status : model_.statuses()) {
        const QString path = QString::fromStdString(status.path);
        auto* row = new ExclusionRow(
            status, [this, path](bool excluded) { model_.setExcluded(excluded, path); },
            [this, path] { model_.stopTracking(path); });
        row->setProperty("path", path);
        rows_->addWidget(row);
        rows_->addWidget(rowDivider());
        if (!focusedPath.isEmpty() && path == focusedPath) {
            if (auto* target = row->findChild<QWidget*>(focusedName)) target->setFocus(Qt::OtherFocusReason);
        }
    }
}

void ExclusionsView::render() {
    add_->setEnabled(!model_.isBusy());
    spinner_->setVisible(model_.isBusy());
    errorRow_->setVisible(model_.error().has_value());
    errorText_->setText(model_.error().value_or(QString()));

    renderRows();

    clearLayout(ruleLines_);
    rules_->setVisible(!model_.skipPaths().empty());
    for (const auto& skip : model_.skipPaths()) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(symbolLabel(QStringLiteral("minus.circle"), Theme::pixelSize(Theme::TextStyle::caption),
                               Theme::secondaryText(palette()), this));
        auto* text = Text::monospacedLine(QString::fromStdString(skip));
        line->addWidget(text, 1);
        ruleLines_->addLayout(line);
    }
}

}  // namespace kestrix::app
