// The storage map of one cached comparison, in a window-modal sheet: a breadcrumb from the top to
// the folder on display, the folder's totals, and its children as a treemap — or, by state, the
// reading progress, a failure, or why there is nothing to map. Done or Escape stops the build and
// closes the sheet.
#pragma once

#include <QDialog>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <memory>
#include <optional>

#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/FileTools/StorageTree.h"

class QHBoxLayout;
class QLabel;
class QStackedWidget;

namespace kestrix::app {

class Spinner;
class TreemapModel;
class TreemapView;

class StorageMapSheet : public QDialog {
    Q_OBJECT
public:
    // The sheet owns `model`; call the model's select() (or use open()) to map a comparison.
    explicit StorageMapSheet(std::unique_ptr<TreemapModel> model, QWidget* parent = nullptr);
    ~StorageMapSheet() override;

    // Opens a sheet over `parent` that maps the comparison with this id (Comparison::id) from
    // `store` (the usual cache when null); it deletes itself when closed.
    static StorageMapSheet* open(QWidget* parent, QThreadPool& pool, std::shared_ptr<BackupStore> store,
                                 const QString& comparisonID);

    TreemapModel& model() const { return *model_; }
    TreemapView* view() const { return view_; }
    // The page on display: "loading", "message" or "map".
    QString page() const;
    // Walks back to the breadcrumb's entry at `index` (0 is the top), as a click on it does.
    void clickCrumb(int index);
    void setAnimated(bool animated);

    // Pure texts of the sheet.
    static QString crumbTitle(const StorageTree::Node& node);
    static QString summary(const StorageTree::Node& folder, std::int64_t unsizedChildren);
    static QString subtitle(const Comparison& comparison);
    // Why a folder shows no tiles, or none when it has some.
    static std::optional<QString> emptyText(const StorageTree& tree, const std::string& folder);

public slots:
    void reject() override;

private:
    QWidget* buildLoadingPage();
    QWidget* buildMapPage();
    void render();
    void renderCrumbs();

    std::unique_ptr<TreemapModel> model_;
    QLabel* subtitle_;
    QStackedWidget* pages_;
    QWidget* loading_;
    Spinner* spinner_;
    QLabel* progress_;
    QWidget* message_;
    QLabel* messageIcon_;
    QLabel* messageText_;
    QWidget* map_;
    QHBoxLayout* crumbs_;
    QLabel* summary_;
    QLabel* partial_;
    TreemapView* view_;
    std::string crumbsFor_;
};

}  // namespace kestrix::app
