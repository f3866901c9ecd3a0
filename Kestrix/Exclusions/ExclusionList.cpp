/*
 * Shows a long list of exclusion statuses while building widgets only for the rows in view.
 * Heights are known per kind of status, so the total is each kind's count times its row height
 * plus divider. setStatuses recounts kinds; measure turns the statuses into tops_ for the current
 * width; arrange finds the enclosing scroll area, picks the rows meeting the viewport plus one on
 * each side, reuses rows by path, parks the rest in spare_, and places them. Resize, move, show,
 * reparenting, scrolling and viewport resizes all lead to arrange; font and style changes first
 * drop every cached height and sample.
 */
#include "Kestrix/Exclusions/ExclusionList.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "Kestrix/Components/Theme.h"
#include "Kestrix/Exclusions/ExclusionsView.h"

namespace kestrix::app {

namespace {

constexpr int dividerHeight = 1;
// Row heights kept for this many widths at most; a resize asks for a few.
constexpr std::size_t remembered = 64;

}  // namespace

ExclusionList::ExclusionList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("exclusionList"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

ExclusionList::~ExclusionList() = default;

// Example: state 1 with reason 2 gives 4 + 3 = 7, state 2 without a reason gives 8. It stays below
// kindCount only while both enumerations have at most three values.
int ExclusionList::kind(const ExclusionStatus& status) {
    return static_cast<int>(status.state) * 4 + (status.reason ? static_cast<int>(*status.reason) + 1 : 0);
}

int ExclusionList::rowHeight(int kind, int width) const {
    // Cached per (width, kind); a miss measures a sample row of that kind, built on first need and
    // given this list's font so the heights match the shown rows.
    if (const auto found = heights_.find({width, kind}); found != heights_.end()) return found->second;
    auto& sample = samples_[static_cast<std::size_t>(kind)];
    if (!sample) {
        ExclusionStatus status{"/Sample", static_cast<ExclusionState>(kind / 4), std::nullopt};
        // The inverse of kind(): 7 decodes to state 1 and reason 7 % 4 - 1 = 2.
        if (kind % 4 != 0) status.reason = static_cast<ExclusionReason>(kind % 4 - 1);
        sample = std::make_unique<ExclusionRow>(status, nullptr, nullptr);
        sample->setFont(font());
    }
    int height = sample->heightForWidth(width);
    // A negative answer means the row has no height-for-width, so its size hint is used.
    if (height < 0) height = sample->sizeHint().height();
    // The cache is emptied whole once full, not trimmed.
    if (heights_.size() >= remembered) heights_.clear();
    heights_[{width, kind}] = height;
    return height;
}

int ExclusionList::heightForWidth(int width) const {
    int total = 0;
    for (int k = 0; k < kindCount; ++k) {
        // Kinds with no rows are skipped, so no sample is built for them. Example: 10 rows of 40
        // px and 2 of 58 px give 10 × 41 + 2 × 59 = 528.
        if (const int count = kindCounts_[static_cast<std::size_t>(k)]) total += count * (rowHeight(k, width) + dividerHeight);
    }
    return total;
}

QSize ExclusionList::sizeHint() const { return {320, heightForWidth(width())}; }

void ExclusionList::setStatuses(const std::vector<ExclusionStatus>& statuses) {
    // An unchanged list skips all relayout.
    if (statuses == statuses_) return;
    statuses_ = statuses;
    kindCounts_.fill(0);
    for (const auto& status : statuses_) ++kindCounts_[static_cast<std::size_t>(kind(status))];
    // -1 matches no width, so arrange calls measure again.
    measuredWidth_ = -1;
    updateGeometry();
    arrange();
    update();
}

void ExclusionList::measure() {
    const int w = width();
    std::array<int, kindCount> heights;
    heights.fill(-1);
    // tops_ starts at 0 and gains one entry per row, so it ends with the list's height: heights 40
    // and 58 give 0, 41, 100.
    tops_.assign(1, 0);
    tops_.reserve(statuses_.size() + 1);
    for (const auto& status : statuses_) {
        int& height = heights[static_cast<std::size_t>(kind(status))];
        // Each kind is asked once per measure, through the local array.
        if (height < 0) height = rowHeight(kind(status), w);
        tops_.push_back(tops_.back() + height + dividerHeight);
    }
    measuredWidth_ = w;
}

void ExclusionList::followScroller() {
    QAbstractScrollArea* found = nullptr;
    // The nearest scroll area among the ancestors, looked up again on every arrange so a
    // reparented list moves its connections.
    for (QWidget* w = parentWidget(); w && !found; w = w->parentWidget()) found = qobject_cast<QAbstractScrollArea*>(w);
    if (found == scroller_) return;
    if (scroller_) {
        disconnect(scroller_->verticalScrollBar(), nullptr, this, nullptr);
        scroller_->viewport()->removeEventFilter(this);
    }
    scroller_ = found;
    if (!found) return;
    connect(found->verticalScrollBar(), &QScrollBar::valueChanged, this, &ExclusionList::arrange);
    found->viewport()->installEventFilter(this);
}

QRect ExclusionList::visibleArea() const {
    if (!scroller_) return rect();
    const QWidget* viewport = scroller_->viewport();
    // The viewport mapped into the list's coordinates and clipped to it: a list scrolled 300 px up
    // under a 400 px viewport gives y 300 to 699.
    return QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size()).intersected(rect());
}

ExclusionRow* ExclusionList::takeRow() {
    if (!spare_.empty()) {
        ExclusionRow* row = spare_.back();
        spare_.pop_back();
        return row;
    }
    auto* row = new ExclusionRow(ExclusionStatus{}, nullptr, nullptr, this);
    // The actions read the row's status when they fire, so a reused row reports the path it shows
    // now.
    row->setActions([this, row](bool excluded) { emit toggleRequested(QString::fromStdString(row->status().path), excluded); },
                    [this, row] { emit stopTrackingRequested(QString::fromStdString(row->status().path)); });
    return row;
}

void ExclusionList::arrange() {
    followScroller();
    if (measuredWidth_ != width()) measure();
    const QRect area = visibleArea();
    const int count = static_cast<int>(statuses_.size());
    int first = 0, last = -1;
    if (count > 0 && !area.isEmpty()) {
        auto rowAt = [&](int y) {
            // upper_bound finds the first top past y; one less is the row containing y, so with
            // tops 0, 41, 100 a y of 50 gives row 1.
            return static_cast<int>(std::upper_bound(tops_.begin(), tops_.end(), y) - tops_.begin()) - 1;
        };
        // One row more on each side: Tab moves into it, and the scroll area brings it into view.
        first = std::max(0, rowAt(area.top()) - 1);
        last = std::min(count - 1, rowAt(area.bottom()) + 1);
    }

    // Each item keeps the row that already shows it; the rest are kept for reuse.
    std::unordered_map<std::string, ExclusionRow*> byPath;
    // Rows left in byPath after the loop below belong to no item in range.
    for (ExclusionRow* row : shown_) byPath.emplace(row->status().path, row);
    std::vector<ExclusionRow*> next(static_cast<std::size_t>(std::max(0, last - first + 1)), nullptr);
    for (int i = first; i <= last; ++i) {
        if (const auto found = byPath.find(statuses_[static_cast<std::size_t>(i)].path); found != byPath.end()) {
            next[static_cast<std::size_t>(i - first)] = found->second;
            byPath.erase(found);
        }
    }
    for (const auto& [path, row] : byPath) {
        // Hiding the focused control would send the focus on, and the scroll area after it.
        if (QWidget* focus = QApplication::focusWidget(); focus && row->isAncestorOf(focus)) focus->clearFocus();
        row->hide();
        spare_.push_back(row);
    }
    QWidget* previous = nullptr;
    for (int i = first; i <= last; ++i) {
        ExclusionRow*& row = next[static_cast<std::size_t>(i - first)];
        if (!row) row = takeRow();
        const auto index = static_cast<std::size_t>(i);
        // Kept rows are set again too, so a changed state on the same path shows.
        row->setStatus(statuses_[index]);
        // Each row spans its slot minus the divider below it.
        row->setGeometry(0, tops_[index], width(), tops_[index + 1] - tops_[index] - dividerHeight);
        if (row->isHidden()) row->show();
        // The keyboard goes through the rows in the order they are shown.
        for (QWidget* control : row->focusableControls()) {
            if (previous) setTabOrder(previous, control);
            previous = control;
        }
    }
    // firstShown_ lets paintEvent map shown_ back to indices in tops_.
    shown_ = std::move(next);
    firstShown_ = first;
}

bool ExclusionList::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
            // Heights depend on font and style, so every cached height and sample goes before
            // relayout.
            heights_.clear();
            for (auto& sample : samples_) sample.reset();
            measuredWidth_ = -1;
            updateGeometry();
            arrange();
            break;
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::ParentChange: arrange(); break;
        default: break;
    }
    return QWidget::event(event);
}

bool ExclusionList::eventFilter(QObject* watched, QEvent* event) {
    // A viewport resize changes the visible area without resizing or moving the list.
    if (scroller_ && watched == scroller_->viewport() && event->type() == QEvent::Resize) arrange();
    return QWidget::eventFilter(watched, event);
}

void ExclusionList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor line = Theme::separator(palette());
    // The dividers of the other lists: the separator at 60 %, faded to 40 % of that.
    line.setAlphaF(0.6f * 0.4f);
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        const auto below = static_cast<std::size_t>(firstShown_) + i + 1;
        // The divider fills the last pixel of each shown row's slot, just above the next row's
        // top.
        if (below < tops_.size()) painter.fillRect(0, tops_[below] - dividerHeight, width(), dividerHeight, line);
    }
}

}  // namespace kestrix::app
