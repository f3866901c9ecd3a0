// The selected destination's capacity over time: a sample of its used bytes and backup count,
// recorded in the comparison cache at most once an hour, and the last thirty days of samples with
// the trend read from them.
//
// A QObject confined to the UI thread. Recording and reading run as one background job on the
// application's pool: after every change of the settings or the selected destination, and every
// hour while the application runs. A cache that cannot be opened or written leaves the trend
// empty; the comparison screens say why when they open it.
#pragma once

#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/ObservableModel.h"
#include "KestrixKit/Insight/CapacityForecast.h"

namespace kestrix {
class DatabaseQueue;
}

namespace kestrix::app {

class AppModel;

class CapacityModel : public ObservableModel {
    Q_OBJECT

public:
    // Samples go to `cache`; none: the comparison cache the machine's sources name.
    explicit CapacityModel(AppModel& machine, std::optional<std::string> cache = std::nullopt, QObject* parent = nullptr);
    ~CapacityModel() override;

    // The destination the samples and the forecast are of; none before the first read.
    const std::optional<std::string>& destinationID() const { return destinationID_; }
    // Oldest first, within CapacityForecast::window of the machine's clock.
    const std::vector<CapacitySample>& samples() const { return samples_; }
    const CapacityForecast& forecast() const { return forecast_; }
    bool isBusy() const { return job_.isBusy(); }

    // Records a sample of the selected destination when its last is an hour old, then reads the
    // trend again.
    void sample();

private:
    struct Read {
        std::shared_ptr<DatabaseQueue> queue;
        std::string destinationID;
        std::vector<CapacitySample> samples;
        CapacityForecast forecast;
    };

    AppModel& machine_;
    std::string cachePath_;
    // Opened by the first job, kept for the next.
    std::shared_ptr<DatabaseQueue> queue_;
    std::optional<std::string> destinationID_;
    std::vector<CapacitySample> samples_;
    CapacityForecast forecast_;
    QTimer hourly_;
    // Declared last: destroyed first, waiting for its work while the model is still whole.
    BackgroundJob job_;
};

}  // namespace kestrix::app
