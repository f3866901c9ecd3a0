// "Largest changes": the few items that took up most of a backup, one line each (the kind's icon,
// the name, its folder and the size), under a small heading. Hidden while it has none. The full
// path is each line's tooltip.
#pragma once

#include <QWidget>

#include <vector>

#include "KestrixKit/Comparison/ChangeRecord.h"

namespace kestrix::app {

class LargestChanges : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 19;
    static constexpr int headingHeight = 20;

    explicit LargestChanges(QWidget* parent = nullptr);

    void setChanges(std::vector<ChangeRecord> changes);
    const std::vector<ChangeRecord>& changes() const { return changes_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::vector<ChangeRecord> changes_;
};

}  // namespace kestrix::app
