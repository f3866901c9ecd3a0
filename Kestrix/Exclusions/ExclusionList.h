// The tracked items, one ExclusionRow each with a divider below, where only the rows in view are
// widgets. Thousands of rows as widgets took seconds to build and to lay out again on every change;
// here a change costs the rows on screen.
//
// Rows are updated in place: the row of an item stays that item's (a focused switch keeps the
// focus across a refresh), and a row that scrolls away is hidden and kept for the next, never
// deleted while the list lives, so no row goes away inside its own signal. A row's height follows
// its kind of status (the explanation wraps), measured per width on a sample row of that kind.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "KestrixKit/FileTools/ExclusionStatus.h"

class QAbstractScrollArea;

namespace kestrix::app {

class ExclusionRow;

class ExclusionList : public QWidget {
    Q_OBJECT
public:
    explicit ExclusionList(QWidget* parent = nullptr);
    ~ExclusionList() override;

    void setStatuses(const std::vector<ExclusionStatus>& statuses);
    const std::vector<ExclusionStatus>& statuses() const { return statuses_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The rows on screen, top to bottom.
    const std::vector<ExclusionRow*>& shownRows() const { return shown_; }

signals:
    void toggleRequested(const QString& path, bool excluded);
    void stopTrackingRequested(const QString& path);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kindCount = 12;
    static int kind(const ExclusionStatus& status);
    // The height of a row of that kind at that width, without its divider.
    int rowHeight(int kind, int width) const;
    void measure();
    void arrange();
    void followScroller();
    // The part of the list on screen (all of it outside a scroll area).
    QRect visibleArea() const;
    ExclusionRow* takeRow();

    std::vector<ExclusionStatus> statuses_;
    std::array<int, kindCount> kindCounts_{};
    std::vector<int> tops_;  // each row's top, then the list's height
    int measuredWidth_ = -1;
    mutable std::map<std::pair<int, int>, int> heights_;  // (width, kind) → row height
    mutable std::array<std::unique_ptr<ExclusionRow>, kindCount> samples_;
    std::vector<ExclusionRow*> shown_;
    std::vector<ExclusionRow*> spare_;
    int firstShown_ = 0;
    QPointer<QAbstractScrollArea> scroller_;
};

}  // namespace kestrix::app
