// Calls back once a widget has been painted after the model's first full refresh: the moment a
// person first sees the machine's state. Used to measure start-up.
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "Kestrix/Model/AppModel.h"

namespace kestrix::app {

class FirstPaintProbe : public QObject {
public:
    FirstPaintProbe(QWidget* widget, AppModel& model, std::function<void()> done)
        : widget_(widget), done_(std::move(done)) {
        widget_->installEventFilter(this);
        connect(&model, &AppModel::isRefreshingChanged, this, [this, &model] {
            if (!model.isRefreshing()) {
                refreshed_ = true;
                widget_->update();
            }
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Paint && refreshed_ && done_) {
            auto done = std::move(done_);
            done_ = nullptr;
            QTimer::singleShot(0, this, done);
        }
        return false;
    }

private:
    QWidget* widget_;
    std::function<void()> done_;
    bool refreshed_ = false;
};

}  // namespace kestrix::app
