// A compare screen model showing a cached comparison of `count` changes, whose paths `pathOf`
// gives: what the filter benchmarks type into.
#pragma once

#include <QEventLoop>
#include <QTemporaryDir>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Compare/DiffModel.h"
#include "KestrixKit/BackupTool/CompareOptions.h"

namespace kestrix::app {

struct LoadedCompareScreen {
    LoadedCompareScreen(int count, const std::function<std::string(int)>& pathOf) {
        const Date older = Date(std::chrono::seconds(1'700'000'000));
        const std::string from = "/Volumes/.timemachine/X/older.backup", to = "/Volumes/.timemachine/X/newer.backup";
        store = std::make_shared<BackupStore>(dir.filePath(QStringLiteral("cache.sqlite")).toStdString());
        auto engine = std::make_shared<DiffEngine>(TMUtilRunner(dir.filePath(QStringLiteral("no-tool")).toStdString()),
                                                   store, DiffModel::batchSize);
        const Comparison c = Comparison::make(from, to, older, older + std::chrono::hours(1), 3,
                                              CompareOptions::fromFlags(3, false, false).cacheKey(),
                                              std::chrono::system_clock::now());
        store->beginComparison(c);
        std::vector<ChangeRecord> records;
        for (int n = 0; n < count; ++n) {
            records.push_back(ChangeRecord::make(std::nullopt, c.id, pathOf(n),
                                                 n % 3 == 0 ? ChangeKind::modified : ChangeKind::added, false, 1000 + n,
                                                 10, std::vector<std::string>{"size", "mtime"}));
            // Changes are written in batches of 5,000 so the vector never holds more than one
            // batch.
            if (records.size() == 5000) {
                store->appendChanges(records, c.id);
                records.clear();
            }
        }
        // Writes what the loop left over: for a count of 12,000 that is the last 2,000, and for a
        // multiple of 5,000 it is an empty batch.
        store->appendChanges(records, c.id);
        // Marks the comparison finished only after every change is stored.
        store->finishComparison(c.id, std::nullopt);

        // The model works over a world rooted at the temporary folder and shares the engine and
        // store that hold the comparison.
        model = std::make_unique<DiffModel>(pool, Sources::world(dir.path().toStdString()), engine, store);
        model->setFromPath(from);
        model->setToPath(to);
        QEventLoop wait;
        // The connection is made before run() so that its runFinished quits the loop; the
        // constructor returns only once the model has loaded the comparison.
        QObject::connect(model.get(), &DiffModel::runFinished, &wait, &QEventLoop::quit);
        model->run(true);
        wait.exec();
    }

    // Declared first, so the folder holding the cache is removed only after the model, store and
    // pool are destroyed.
    QTemporaryDir dir;
    QThreadPool pool;
    std::shared_ptr<BackupStore> store;
    std::unique_ptr<DiffModel> model;
};

}  // namespace kestrix::app
