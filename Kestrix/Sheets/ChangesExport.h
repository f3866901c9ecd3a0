// Exporting a change list as it is shown: the rows the filters let through — all of them, not
// only those loaded — written as CSV or JSON to a file the person chooses.
//
// Lives on the UI thread. The destination comes from the desktop's save dialog; the writing runs
// on the pool, into a temporary file beside the destination that is renamed into place, so a
// failure or a cancel never leaves part of a file. A failure is shown as an alert with its reason.
#pragma once

#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Sheets/WholeComparisonFilter.h"
#include "Kestrix/Support/AlertPresenter.h"
#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/ObservableModel.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/ChangeExport.h"
#include "KestrixKit/Comparison/ChangeRecord.h"

class QWidget;

namespace kestrix::app {

class PlatformServices;

class ChangesExport : public ObservableModel {
    Q_OBJECT
public:
    // What a list shows, to be written: the `positions` of `loaded` while the loaded changes answer
    // for the whole comparison; else the cache's answer to `query` over the whole comparison.
    struct Selection {
        std::shared_ptr<const std::vector<ChangeRecord>> loaded;
        std::vector<std::size_t> positions;
        std::shared_ptr<BackupStore> store;  // set: the cache answers
        WholeComparisonFilter::Query query;
        std::int64_t wholeTotal = 0;  // the comparison's changes, an upper bound of the answer

        // The selection for a list showing `listing` of `comparison` under `query`.
        static Selection of(const WholeComparisonFilter::Listing& listing, std::shared_ptr<BackupStore> store,
                            const std::optional<Comparison>& comparison, WholeComparisonFilter::Query query);
    };

    // The save dialog's filters, in the order of ChangeExportFormat.
    static QStringList fileFilters();
    // The format of a chosen file: by its extension when it names one, else by the filter chosen.
    static ChangeExportFormat formatFor(const QString& path, int filter);
    // The proposed file name for a comparison: "Changes <from> to <to>.csv", dates as the file
    // system allows; "Changes.csv" when none is known.
    static QString proposedName(const std::optional<Comparison>& comparison);

    // Alerts go to message boxes of the export's own until setAlerts() names others.
    ChangesExport(QThreadPool& pool, PlatformServices& platform, QObject* parent = nullptr);
    ~ChangesExport() override;
    void setAlerts(AlertPresenter& alerts) { alerts_ = &alerts; }

    // Whether a list showing `listing` can be written now: it shows changes, no filter is still
    // being answered and no export is under way.
    bool canExport(const WholeComparisonFilter::Listing& listing) const {
        return listing.visible > 0 && !listing.searching && !exporting_;
    }
    bool isExporting() const { return exporting_; }
    // The file the last export wrote.
    const std::optional<QString>& written() const { return written_; }

    // Asks for a destination over `parent` (proposing `name` in the person's home folder), then
    // writes what `selection()` gives at that moment.
    void choose(QWidget* parent, const QString& name, const QString& homeFolder, std::function<Selection()> selection);
    // Writes `selection` to `destination` in `format`, replacing the export under way.
    void start(const QString& destination, ChangeExportFormat format, Selection selection);
    // Stops the export under way; nothing is left of its file.
    void cancel();

    // Writes on the calling thread; throws Cancelled when asked to stop, Error when the file
    // cannot be written.
    static void write(const std::string& destination, ChangeExportFormat format, const Selection& selection,
                      StopToken stop);

private:
    PlatformServices& platform_;
    MessageBoxPresenter ownAlerts_;
    AlertPresenter* alerts_ = &ownAlerts_;
    bool exporting_ = false;
    std::optional<QString> written_;
    BackgroundJob job_;
};

}  // namespace kestrix::app
