/*
 * Loads one comparison's changes from a BackupStore on a background job, folds them into a
 * StorageTree, and then tracks which folder of that tree is shown and which tile is selected.
 * select() cancels any running job, clears the state and starts a new job. The worker opens the
 * store if none was given, reads the comparison list and header, pages through the changes while
 * posting progress, and builds the tree. The done handler installs these results on the UI thread,
 * and the failure handler passes its message to finish(), the one place where loading ends.
 * open(), activate() and setSelectedPath() then move around the finished tree.
 */
#include "Kestrix/Sheets/TreemapModel.h"

#include <algorithm>

#include "Kestrix/Support/CoreText.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Error.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

namespace {

// A failure to open the cache reads differently from one inside it.
class OpenFailed : public Error {
public:
    explicit OpenFailed(const std::string& why) : Error("Could not open the diff cache: " + why) {}
};

}  // namespace

TreemapModel::TreemapModel(QThreadPool& pool, std::shared_ptr<BackupStore> store, QObject* parent)
    : ObservableModel(parent),
      pool_(pool),
      store_(std::move(store)),
      relay_(this,
             [this](const Read& read) {
                 // Progress that arrives after loading ended or was cancelled is dropped, so a
                 // late post cannot bring back a progress text.
                 if (!isLoading_) return;
                 assign(progressText_, std::optional<QString>(QStringLiteral("Reading %1 of %2 changes\u2026")
                                                                  .arg(q(Fmt::integer(read.done)),
                                                                       q(Fmt::integer(read.total)))));
             }),
      job_(pool, this) {}

// Stopping the job here means a worker still running writes nothing into the model while it is
// torn down.
TreemapModel::~TreemapModel() { job_.cancel(); }

std::optional<Comparison> TreemapModel::selectedComparison() const {
    if (!selectedComparisonID_) return std::nullopt;
    const std::string id = selectedComparisonID_->toStdString();
    // This is a linear search over the list read by the last selection, so it gives none before
    // the first load finishes or once the ID has left the cache.
    auto it = std::find_if(comparisons_.begin(), comparisons_.end(), [&](const Comparison& c) { return c.id == id; });
    if (it == comparisons_.end()) return std::nullopt;
    return *it;
}

void TreemapModel::select(const QString& comparisonID) {
    // The old job and relay are stopped before any state is set, so neither results nor progress
    // of the previous comparison can land on the new selection.
    job_.cancel();
    relay_.reset();
    assign(selectedComparisonID_, std::optional<QString>(comparisonID));
    assign(error_, std::optional<QString>());
    assign(isLoading_, true);
    assign(progressText_, std::optional<QString>());
    const std::string id = comparisonID.toStdString();
    // The worker runs on another thread, so it captures a copy of the store pointer and the relay
    // and pool addresses, never `this` or the model's fields.
    std::shared_ptr<BackupStore> given = store_;
    ProgressRelay<Read>* relay = &relay_;
    QThreadPool* pool = &pool_;
    job_.start(
        [given, id, relay, pool](StopToken stop) {
            Built built;
            built.store = given;
            // The opened store travels back in Built and replaces store_, so later selections
            // reuse it; an open failure is rethrown with the cache wording.
            if (!built.store) {
                try {
                    built.store = std::make_shared<BackupStore>(KestrixDatabase::defaultURL());
                } catch (const std::exception& e) {
                    throw OpenFailed(e.what());
                }
            }
            BackupStore& store = *built.store;
            built.comparisons = store.allComparisons();
            built.comparison = store.comparison(id);
            // A missing comparison is not thrown: the done handler reports it as a message with no
            // tree.
            if (!built.comparison) return built;
            // Every change, not the first page the lists show: the map accounts for all the bytes.
            const std::int64_t total = store.changeCount(id);
            std::vector<ChangeRecord> changes;
            // The clamp keeps a negative count from turning into a huge reserve.
            changes.reserve(static_cast<std::size_t>(std::max<std::int64_t>(total, 0)));
            while (true) {
                // This check between pages is where a cancel takes effect during reading.
                if (stop.stop_requested()) throw Cancelled();
                // The offset is the count read so far, and a page shorter than pageSize ends the
                // loop: with 60,000 changes the pages hold 25,000, 25,000 and 10,000; with exactly
                // 50,000 a third read returns empty and stops.
                auto page = store.changes(id, std::nullopt, std::nullopt, pageSize, static_cast<std::int64_t>(changes.size()));
                const bool last = static_cast<std::int64_t>(page.size()) < pageSize;
                std::move(page.begin(), page.end(), std::back_inserter(changes));
                // The total is raised to at least the count read, so the progress never shows more
                // read than the total when changeCount was low.
                relay->post(Read{static_cast<std::int64_t>(changes.size()), std::max<std::int64_t>(total, changes.size())});
                if (last) break;
            }
            built.tree = freedOnPool(StorageTree::build(changes, stop), *pool);
            return built;
        },
        [this](Built built) {
            store_ = std::move(built.store);
            assign(comparisons_, std::move(built.comparisons));
            // The tree is dropped and the map returns to the top, and tilesChanged clears the
            // tiles before the message is shown as the error.
            if (!built.comparison) {
                tree_.reset();
                assign(currentPath_, std::string(StorageTree::rootPath));
                assign(selectedPath_, std::optional<std::string>());
                emit tilesChanged();
                finish(QStringLiteral("This comparison is no longer in the cache. Compare the two backups again to "
                                      "map their changes."));
                return;
            }
            tree_ = std::move(built.tree);
            // These are set directly, and a single changed() covers them together with the new
            // tree.
            currentPath_ = std::string(StorageTree::rootPath);
            selectedPath_.reset();
            emit changed();
            emit tilesChanged();
            finish(std::nullopt);
        },
        [this](const QString& message) { finish(message); });
}

void TreemapModel::finish(const std::optional<QString>& error) {
    relay_.reset();
    assign(error_, error);
    assign(progressText_, std::optional<QString>());
    assign(isLoading_, false);
}

void TreemapModel::cancel() {
    // When nothing is loading this does nothing, so an existing error or tree stays as it was.
    if (!isLoading_) return;
    job_.cancel();
    finish(std::nullopt);
}

bool TreemapModel::open(const std::string& path) {
    if (!tree_) return false;
    // The top is accepted without a node lookup, while files and unknown paths are refused.
    const bool isTop = path == StorageTree::rootPath;
    const auto node = isTop ? std::optional(tree_->root()) : tree_->node(path);
    if (!node || (!isTop && node->isFile)) return false;
    // Tiles are relaid only when the folder really changed, but the selection is cleared either
    // way.
    const bool moved = assign(currentPath_, path);
    assign(selectedPath_, std::optional<std::string>());
    if (moved) emit tilesChanged();
    return true;
}

void TreemapModel::activate(const std::string& path) {
    if (!tree_) return;
    const auto node = tree_->node(path);
    if (!node) return;
    // Every folder opens, as its tile's tooltip promises; one whose contents carry no size shows
    // the sheet's note saying so.
    if (!node->isFile) {
        open(path);
        return;
    }
    setSelectedPath(path);
}

void TreemapModel::setSelectedPath(const std::optional<std::string>& path) { assign(selectedPath_, path); }

std::vector<StorageTree::Node> TreemapModel::breadcrumb() const {
    // With no tree, the breadcrumb still holds one entry, the empty top.
    if (!tree_) return {StorageTree().root()};
    return tree_->breadcrumb(currentPath_);
}

StorageTree::Node TreemapModel::currentNode() const {
    if (!tree_) return StorageTree().root();
    if (currentPath_ == StorageTree::rootPath) return tree_->root();
    // A current path that is no longer in the tree falls back to the top.
    return tree_->node(currentPath_).value_or(tree_->root());
}

}  // namespace kestrix::app
