/*
 * Records capacity samples of the selected destination in the cache and reads back the samples of
 * the forecast window together with their forecast. sample runs on a settings change, on a change
 * of the selected destination and on the hourly timer. Each job opens the database queue if none
 * is held yet and hands it back for reuse. The fields are replaced, and changed() is emitted, only
 * when some value differs.
 */
#include "Kestrix/Model/CapacityModel.h"

#include "Kestrix/Model/AppModel.h"
#include "KestrixKit/Comparison/CapacityLog.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"

namespace kestrix::app {

CapacityModel::CapacityModel(AppModel& machine, std::optional<std::string> cache, QObject* parent)
    : ObservableModel(parent),
      machine_(machine),
      cachePath_(cache ? *cache : machine.sources().comparisonCache.value_or(KestrixDatabase::defaultURL())),
      job_(machine.pool(), this) {
    connect(&machine_, &AppModel::settingsChanged, this, &CapacityModel::sample);
    connect(&machine_, &AppModel::selectedDestinationIDChanged, this, &CapacityModel::sample);
    // Settings that stay the same for days still make a trend: a flat one.
    hourly_.setInterval(std::chrono::hours(1));
    connect(&hourly_, &QTimer::timeout, this, &CapacityModel::sample);
    hourly_.start();
}

CapacityModel::~CapacityModel() = default;

void CapacityModel::sample() {
    const auto destination = machine_.selectedDestination();
    // Without a destination nothing is recorded or read, and the fields keep their last values.
    if (!destination) return;
    const Date now = machine_.now();
    std::optional<CapacitySample> reading;
    // A destination that reports no used bytes records no sample, but the trend is still read.
    if (destination->bytesUsed) {
        reading = CapacitySample{destination->id, now, *destination->bytesUsed, destination->bytesAvailable,
                                 static_cast<std::int64_t>(destination->snapshotDates.size())};
    }
    job_.start(
        [queue = queue_, path = cachePath_, id = destination->id, reading, now](StopToken) mutable {
            if (!queue) queue = KestrixDatabase::makeQueue(path);
            CapacityLog log(queue);
            if (reading) log.record(*reading);
            // The samples of this destination from now minus CapacityForecast::window up to now
            // feed the forecast.
            Read read{queue, id, log.samples(id, now - CapacityForecast::window, now), {}};
            read.forecast = CapacityForecast::make(read.samples, now);
            return read;
        },
        [this](Read read) {
            // The queue opened by this job is kept for the next one.
            queue_ = std::move(read.queue);
            bool changed = storeIfChanged(destinationID_, std::optional<std::string>(std::move(read.destinationID)));
            changed = storeIfChanged(samples_, std::move(read.samples)) || changed;
            changed = storeIfChanged(forecast_, read.forecast) || changed;
            if (changed) emit this->changed();
        },
        [this](const QString&) {
            // On failure the samples and the forecast are emptied, while destinationID keeps the
            // last destination read.
            bool changed = storeIfChanged(samples_, {});
            changed = storeIfChanged(forecast_, CapacityForecast{}) || changed;
            if (changed) emit this->changed();
        });
}

}  // namespace kestrix::app
