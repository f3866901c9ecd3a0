/*
 * Builds the exclusions screen from three widget classes. Switch paints a toggle. ExclusionRow
 * shows one ExclusionStatus and reuses its widgets when given another. ExclusionsView lays out the
 * cards and redraws them from ExclusionsModel. Every changed signal from the model runs render,
 * which reads busy state, error, statuses and skip paths afresh, hands the statuses to an
 * ExclusionList and rebuilds the rule lines. User actions go the other way: the Add menu, the
 * list's toggle and stop-tracking requests call into the model, whose background work emits
 * changed again later.
 */
#include "Kestrix/Exclusions/ExclusionsView.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Kestrix/Components/Card.h"
#include "Kestrix/Components/ElidedLabel.h"
#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Exclusions/ExclusionList.h"
#include "Kestrix/Exclusions/ExclusionsModel.h"
#include "KestrixKit/Platform/SystemRoot.h"

namespace kestrix::app {

namespace {

// Returns the same label so a word-wrapped label can be built inline inside addWidget calls.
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
    // The 3-pixel inset leaves room for the focus ring, which is drawn 1 pixel in with a 2-pixel
    // pen. At the 40×24 size hint the track is 34×18 with a corner radius of 9, which makes it a
    // capsule.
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
    // Off uses the separator colour made darker by a factor of 110, so the empty track still
    // stands out from the background.
    painter.setBrush(isChecked() ? Theme::accent() : Theme::separator(palette()).darker(110));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    // With the 34×18 track the knob is 14 pixels wide. It sits 2 pixels from the left edge when
    // off, and 2 pixels from the right edge (right − 16) when on.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

// ---- row -----------------------------------------------------------------------------------

QString ExclusionRow::badgeText(const ExclusionStatus& status) {
    // A badge explains only an excluded item the user cannot switch. For an item with its own
    // marker, or an item with no reason, the string stays empty, and setTrailing then shows
    // nothing there.
    if (status.canToggle() || !status.isExcluded() || !status.reason) return {};
    switch (*status.reason) {
        case ExclusionReason::systemSkipPath: return QStringLiteral("System rule");
        case ExclusionReason::inherited: return QStringLiteral("Inherited");
        case ExclusionReason::ownMarker: break;
    }
    return {};
}

// The fixed widgets are created once here. The switch or badge is added later by setStatus, which
// draws everything on its first call because shown_ is still false.
ExclusionRow::ExclusionRow(const ExclusionStatus& status, std::function<void(bool)> onToggle,
                           std::function<void()> onStopTracking, QWidget* parent)
    : QWidget(parent), onToggle_(std::move(onToggle)), onStopTracking_(std::move(onStopTracking)) {
    setObjectName(QStringLiteral("exclusionRow"));
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 6, 0, 6);
    layout_->setSpacing(10);

    state_ = new QLabel;
    state_->setFixedWidth(18);
    state_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout_->addWidget(state_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    name_ = Text::label({}, Theme::TextStyle::callout);
    texts->addWidget(name_);
    path_ = static_cast<ElidedLabel*>(Text::monospacedLine({}));
    path_->setFont(Theme::monospaced(Theme::TextStyle::caption2));
    texts->addWidget(path_);
    explanation_ = wrapped(Text::label({}, Theme::TextStyle::caption2));
    explanation_->setObjectName(QStringLiteral("explanation"));
    texts->addWidget(explanation_);
    layout_->addLayout(texts, 1);

    stop_ = new QPushButton;
    stop_->setObjectName(QStringLiteral("stopTracking"));
    stop_->setFlat(true);
    stop_->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), Theme::secondaryText(palette())));
    stop_->setAccessibleName(QStringLiteral("Stop tracking"));
    stop_->setToolTip(QStringLiteral("Stop tracking this item here. Does not change its exclusion."));
    // The lambda reads onStopTracking_ when the click happens, so callbacks replaced by setActions
    // take effect without reconnecting.
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (onStopTracking_) onStopTracking_();
    });
    layout_->addWidget(stop_, 0, Qt::AlignVCenter);

    setStatus(status);
}

void ExclusionRow::setActions(std::function<void(bool)> onToggle, std::function<void()> onStopTracking) {
    onToggle_ = std::move(onToggle);
    onStopTracking_ = std::move(onStopTracking);
}

QList<QWidget*> ExclusionRow::focusableControls() const {
    QList<QWidget*> out;
    // switch_ exists only for switchable items, so for the others the focus chain is just the stop
    // button.
    if (switch_) out << switch_;
    out << stop_;
    return out;
}

void ExclusionRow::setStatus(const ExclusionStatus& status) {
    // shown_ makes the first call draw even when the status equals the default-constructed
    // status_.
    if (shown_ && status == status_) return;
    // The pixmap is rebuilt only on a state change. Any state other than included or excluded
    // keeps the question-mark symbol in the secondary colour.
    if (!shown_ || status.state != status_.state) {
        QString symbol = QStringLiteral("questionmark.circle");
        QColor color = Theme::secondaryText(palette());
        if (status.state == ExclusionState::included) {
            symbol = QStringLiteral("checkmark.circle");
            color = Theme::healthy();
        } else if (status.state == ExclusionState::excluded) {
            symbol = QStringLiteral("nosign");
            color = Theme::warning();
        }
        state_->setPixmap(Icons::pixmap(symbol, 16, color, devicePixelRatioF()));
    }
    if (!shown_ || status.path != status_.path) {
        // Tracked paths are places in this process's file system; under a simulated system root
        // the row shows them as the machine names them.
        const QString path = QString::fromStdString(SystemRoot::strip(status.path));
        // An empty file name, as for "/", falls back to the whole path. "/Volumes/Data/Projects"
        // shows "Projects" as its name.
        const QString name = QFileInfo(path).fileName();
        name_->setText(name.isEmpty() ? path : name);
        path_->setFullText(path);
    }
    // The explanation and its colour are set on every call, because a status with the same path
    // and state can still differ in these.
    const std::string_view explanation = status.explanation();
    explanation_->setText(QString::fromUtf8(explanation.data(), static_cast<qsizetype>(explanation.size())));
    // From the row's palette: the label's own carries the colour a reused row last gave it.
    Text::setColor(explanation_, status.canToggle() ? Text::toneColor(Text::Tone::secondary, palette())
                                                    : Theme::textTint(Theme::warning(), palette()));
    setTrailing(status);
    // The status is stored only after the widgets show it, so the comparisons above always look at
    // what is currently on screen.
    status_ = status;
    shown_ = true;
}

void ExclusionRow::setTrailing(const ExclusionStatus& status) {
    // What is let go leaves the row at once and is deleted from the event loop: a refresh may
    // arrive while Qt still reports a switch's change to assistive technologies.
    auto letGo = [](auto*& widget) {
        if (!widget) return;
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
        widget = nullptr;
    };
    // New trailing controls are inserted at the stop button's index, which puts them just before
    // it. Only one of switch and badge exists at a time, because the other is let go first.
    const int trailingAt = layout_->indexOf(stop_);
    if (status.canToggle()) {
        letGo(badge_);
        if (!switch_) {
            switch_ = new Switch;
            switch_->setObjectName(QStringLiteral("excludedSwitch"));
            switch_->setAccessibleName(QStringLiteral("Excluded"));
            connect(switch_, &Switch::toggled, this, [this](bool on) {
                if (onToggle_) onToggle_(on);
            });
            layout_->insertWidget(trailingAt, switch_, 0, Qt::AlignVCenter);
        }
        // Blocking signals keeps setChecked from firing toggled. Otherwise showing a new status
        // would call onToggle_ and ask the model for a change nobody made.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(status.isExcluded());
        return;
    }
    letGo(switch_);
    const QString badge = badgeText(status);
    if (badge.isEmpty()) {
        letGo(badge_);
        return;
    }
    if (!badge_) {
        badge_ = Text::tinted(badge, Theme::TextStyle::caption2, Theme::warning(), QFont::Medium);
        badge_->setObjectName(QStringLiteral("badge"));
        badge_->setContentsMargins(8, 4, 8, 4);
        QColor fill = Theme::warning();
        fill.setAlphaF(0.15f);
        // The fill is the warning colour at 15% alpha; HexArgb keeps that alpha in the style
        // sheet. A radius of half the height makes a pill.
        badge_->setStyleSheet(QStringLiteral("QLabel#badge { background: %1; border-radius: %2px; }")
                                  .arg(fill.name(QColor::HexArgb))
                                  .arg(badge_->sizeHint().height() / 2));
        layout_->insertWidget(trailingAt, badge_, 0, Qt::AlignVCenter);
    }
    // A badge that already exists is reused and only its text changes. Its corner radius stays as
    // computed for the text it was created with.
    badge_->setText(badge);
}

// ---- view ----------------------------------------------------------------------------------

ExclusionsView::ExclusionsView(ExclusionsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("exclusions"));
    QVBoxLayout* column = nullptr;
    // scrollingColumn returns the scrolling widget and hands back the inner layout through
    // `column`, which the cards are added to.
    column_ = scrollingColumn(this, column);

    column->addWidget(buildIntroCard());
    column->addWidget(buildErrorRow());
    column->addWidget(buildTrackedCard());
    column->addWidget(buildRulesCard());
    column->addStretch(1);

    // Each changed signal redraws the whole view. The call that follows shows the model's current
    // state before any job completes.
    connect(&model_, &ExclusionsModel::changed, this, &ExclusionsView::render);
    render();
}

// What exclusion does, and the button that adds items.
Card* ExclusionsView::buildIntroCard() {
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
    // The menu pops up just under the button's bottom-left corner.
    connect(add_, &QPushButton::clicked, this, [this, menu] { menu->popup(add_->mapToGlobal(QPoint(0, add_->height()))); });
    controls->addWidget(add_);
    spinner_ = new Spinner;
    controls->addWidget(spinner_);
    controls->addStretch(1);
    intro->content()->addLayout(controls);
    return intro;
}

QWidget* ExclusionsView::buildErrorRow() {
    errorRow_ = new QWidget;
    auto* error = new QHBoxLayout(errorRow_);
    error->setContentsMargins(4, 0, 4, 0);
    error->setSpacing(8);
    error->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 14, Theme::warning(), this), 0, Qt::AlignTop);
    errorText_ = wrapped(Text::label({}, Theme::TextStyle::callout));
    error->addWidget(errorText_, 1);
    return errorRow_;
}

Card* ExclusionsView::buildTrackedCard() {
    auto* trackedCard = new Card(QStringLiteral("Tracked items"), QStringLiteral("list.bullet"));
    trackedCard->content()->addWidget(wrapped(Text::label(
        QStringLiteral("Items you\u2019ve added here. macOS offers no way to list every excluded item on a disk, so this "
                       "is a working list rather than a complete inventory."),
        Theme::TextStyle::caption, Text::Tone::secondary)));
    emptyTracked_ = Text::label(QStringLiteral("Nothing tracked yet. Use Add Items to choose files or folders."),
                                Theme::TextStyle::callout, Text::Tone::secondary);
    emptyTracked_->setObjectName(QStringLiteral("emptyTracked"));
    emptyTracked_->setContentsMargins(20, 20, 20, 20);
    trackedCard->content()->addWidget(emptyTracked_);
    list_ = new ExclusionList;
    // The list reports (path, excluded); the model takes (excluded, path).
    connect(list_, &ExclusionList::toggleRequested, this,
            [this](const QString& path, bool excluded) { model_.setExcluded(excluded, path); });
    connect(list_, &ExclusionList::stopTrackingRequested, this, [this](const QString& path) { model_.stopTracking(path); });
    trackedCard->content()->addWidget(list_);
    return trackedCard;
}

Card* ExclusionsView::buildRulesCard() {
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
    return rules_;
}

int ExclusionsView::contentHeight() const { return column_->layout()->sizeHint().height(); }

void ExclusionsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Statuses can change outside the app, so each appearance re-reads them.
    model_.refresh();
}

void ExclusionsView::chooseItems(bool folders) {
    QStringList chosen;
    if (folders) {
        // A cancelled dialog returns an empty string or list, so nothing reaches the model.
        const QString folder = QFileDialog::getExistingDirectory(this, chooserCaption, startFolder_);
        if (!folder.isEmpty()) chosen << folder;
    } else {
        chosen = QFileDialog::getOpenFileNames(this, chooserCaption, startFolder_);
    }
    if (!chosen.isEmpty()) model_.addPaths(chosen);
}

void ExclusionsView::render() {
    // Adding is disabled while either model job runs, so list edits do not overlap a refresh or an
    // exclusion change.
    add_->setEnabled(!model_.isBusy());
    spinner_->setVisible(model_.isBusy());
    errorRow_->setVisible(model_.error().has_value());
    errorText_->setText(model_.error().value_or(QString()));

    // Exactly one of the placeholder and the list is visible.
    emptyTracked_->setVisible(model_.statuses().empty());
    list_->setVisible(!model_.statuses().empty());
    list_->setStatuses(model_.statuses());

    // The rule lines are rebuilt from scratch on each render, and the card is hidden when there
    // are no skip paths.
    clearLayout(ruleLines_);
    rules_->setVisible(!model_.skipPaths().empty());
    for (const auto& skip : model_.skipPaths()) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        // The icon matches the caption text size so it lines up with the monospaced rule beside
        // it.
        line->addWidget(symbolLabel(QStringLiteral("minus.circle"), Theme::pixelSize(Theme::TextStyle::caption),
                               Theme::secondaryText(palette()), this));
        auto* text = Text::monospacedLine(QString::fromStdString(skip));
        line->addWidget(text, 1);
        ruleLines_->addLayout(line);
    }
}

}  // namespace kestrix::app
