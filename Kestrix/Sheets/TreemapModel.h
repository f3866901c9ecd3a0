// The storage map of one cached comparison: every one of its changes read from the store and
// folded into a StorageTree, and the folder of that tree on display.
//
// A QObject confined to the UI thread; `changed()` follows any field change, and storing a value
// equal to the current one emits nothing. Reading the changes and building the tree run as one
// background job on the given pool; selecting another comparison or cancel() stops it, and a
// stopped job writes nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/FreedOnPool.h"
#include "Kestrix/Support/ObservableModel.h"
#include "Kestrix/Support/ProgressRelay.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/Comparison.h"
#include "KestrixKit/FileTools/StorageTree.h"

namespace kestrix::app {

class TreemapModel : public ObservableModel {
    Q_OBJECT
public:
    // Changes are read from the store this many at a time, with a chance to stop between reads.
    static constexpr std::int64_t pageSize = 25000;

    // Without a store, the first selection opens the cache in its usual place.
    explicit TreemapModel(QThreadPool& pool, std::shared_ptr<BackupStore> store = nullptr, QObject* parent = nullptr);
    ~TreemapModel() override;

    // The cached comparisons, newest first, as read by the last selection.
    const std::vector<Comparison>& comparisons() const { return comparisons_; }
    // The tree of the selected comparison; null until one is built.
    const StorageTree* tree() const { return tree_.get(); }
    const std::optional<QString>& error() const { return error_; }
    bool isLoading() const { return isLoading_; }
    // While loading: how far reading has come ("Reading 25,000 of 80,000 changes…").
    const std::optional<QString>& progressText() const { return progressText_; }
    const std::optional<QString>& selectedComparisonID() const { return selectedComparisonID_; }
    // The selected comparison's header, once read.
    std::optional<Comparison> selectedComparison() const;
    const std::string& currentPath() const { return currentPath_; }
    const std::optional<std::string>& selectedPath() const { return selectedPath_; }
    const std::shared_ptr<BackupStore>& store() const { return store_; }

    // Reads every change of the comparison and builds its tree; the map starts at the top.
    void select(const QString& comparisonID);
    // Stops the build in flight; the model keeps what it showed before.
    void cancel();

    // A click on a tile: opens it when it is a folder, otherwise selects it.
    void activate(const std::string& path);
    // Shows the children of `path` when it is a folder of the tree; false otherwise.
    bool open(const std::string& path);
    void setSelectedPath(const std::optional<std::string>& path);
    // The folders from the top to the current one.
    std::vector<StorageTree::Node> breadcrumb() const;
    // The current folder's node (the empty top when there is no tree).
    StorageTree::Node currentNode() const;

signals:
    // The tree or the folder on display changed, so the tiles must be laid out again.
    void tilesChanged();

private:
    struct Built {
        std::shared_ptr<BackupStore> store;
        std::vector<Comparison> comparisons;
        std::optional<Comparison> comparison;
        std::shared_ptr<const StorageTree> tree;
    };
    struct Read {
        std::int64_t done;
        std::int64_t total;
    };

    void finish(const std::optional<QString>& error);

    QThreadPool& pool_;
    std::shared_ptr<BackupStore> store_;
    std::vector<Comparison> comparisons_;
    // Freed on the pool: a tree of a large comparison takes long to tear down.
    std::shared_ptr<const StorageTree> tree_;
    std::optional<QString> error_;
    bool isLoading_ = false;
    std::optional<QString> progressText_;
    std::optional<QString> selectedComparisonID_;
    std::string currentPath_ = std::string(StorageTree::rootPath);
    std::optional<std::string> selectedPath_;

    // Declared last: the relay outlives the job's work, and the job waits for it first.
    ProgressRelay<Read> relay_;
    BackgroundJob job_;
};

}  // namespace kestrix::app
