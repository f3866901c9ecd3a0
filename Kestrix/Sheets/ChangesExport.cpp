/*
 * Exports a change list to a file. Selection::of snapshots what a list shows: either positions
 * into the loaded changes, or a query for the backup store to answer over the whole comparison.
 * choose gets a destination from the platform and hands it to start. start runs the static write
 * on the background job and reports through exporting_, written_ and the alert presenter. write
 * fetches the store's answer first, then streams the records through ChangeExportWriter inside
 * writeFileAtomically, checking the stop token as it goes.
 */
#include "Kestrix/Sheets/ChangesExport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "Kestrix/Support/PlatformServices.h"
#include "KestrixKit/Error.h"
#include "KestrixKit/FileTools/AtomicFile.h"

namespace kestrix::app {

ChangesExport::Selection ChangesExport::Selection::of(const WholeComparisonFilter::Listing& listing,
                                                      std::shared_ptr<BackupStore> store,
                                                      const std::optional<Comparison>& comparison,
                                                      WholeComparisonFilter::Query query) {
    Selection s;
    // The cache path needs all three: a total (the comparison holds more than was loaded), a
    // comparison to name and a store to ask. If any one is missing, the loaded rows at the
    // listing's positions are written instead.
    if (listing.total && comparison && store) {
        // The loaded changes are only the first of the comparison's: the cache answers for the rest.
        s.store = std::move(store);
        // The query arrives by value, so the comparison's id is stamped in without touching the
        // caller's copy.
        query.comparisonID = comparison->id;
        s.query = std::move(query);
        s.wholeTotal = *listing.total;
    } else {
        s.loaded = listing.source;
        s.positions = listing.positions;
    }
    return s;
}

QStringList ChangesExport::fileFilters() {
    return {QStringLiteral("CSV (*.csv)"), QStringLiteral("JSON (*.json)")};
}

ChangeExportFormat ChangesExport::formatFor(const QString& path, int filter) {
    // An extension that changeExportFormat recognises wins over the filter. Otherwise filter 1,
    // the JSON entry in fileFilters' order, gives JSON, and any other index gives CSV.
    if (auto byName = changeExportFormat(QFileInfo(path).suffix().toLower().toStdString())) return *byName;
    return filter == 1 ? ChangeExportFormat::json : ChangeExportFormat::csv;
}

QString ChangesExport::proposedName(const std::optional<Comparison>& comparison) {
    auto text = [](const std::optional<Date>& date) {
        // This is only reached after both dates are checked below, so the dereference always has a
        // value; the time is rendered in local time.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
        // No ":" or "/": both are trouble in a file name somewhere.
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH.mm"));
    };
    if (!comparison || !comparison->fromDate || !comparison->toDate) return QStringLiteral("Changes.csv");
    return QStringLiteral("Changes %1 to %2.csv").arg(text(comparison->fromDate), text(comparison->toDate));
}

ChangesExport::ChangesExport(QThreadPool& pool, PlatformServices& platform, QObject* parent)
    : ObservableModel(parent), platform_(platform), job_(pool, this) {}

ChangesExport::~ChangesExport() = default;

void ChangesExport::choose(QWidget* parent, const QString& name, const QString& homeFolder,
                           std::function<Selection()> selection) {
    platform_.chooseSaveLocation(parent, QStringLiteral("Export Changes"), QDir(homeFolder).filePath(name),
                                 fileFilters(), [this, selection = std::move(selection)](const QString& path, int filter) {
                                     // selection() runs only once a path is chosen, so the rows
                                     // written are those shown when the dialog closes, not when it
                                     // opened.
                                     start(path, formatFor(path, filter), selection());
                                 });
}

void ChangesExport::start(const QString& destination, ChangeExportFormat format, Selection selection) {
    assign(exporting_, true);
    job_.start(
        [destination = destination.toStdString(), format, selection = std::move(selection)](StopToken stop) {
            write(destination, format, selection, stop);
        },
        [this, destination] {
            written_ = destination;
            assign(exporting_, false);
        },
        [this, destination](const QString& reason) {
            assign(exporting_, false);
            alerts_->present(Alert{Alert::Style::warning,
                                  QStringLiteral("Couldn\u2019t export the changes to \u201c%1\u201d")
                                      .arg(QFileInfo(destination).fileName()),
                                  reason,
                                  {{QStringLiteral("OK"), QMessageBox::AcceptRole}}},
                            [](int) {});
        });
}

void ChangesExport::cancel() {
    job_.cancel();
    // The flag drops at once, without waiting for the worker to notice the stop token.
    assign(exporting_, false);
}

void ChangesExport::write(const std::string& destination, ChangeExportFormat format, const Selection& selection,
                          StopToken stop) {
    std::vector<ChangeRecord> asked;
    if (selection.store) {
        const WholeComparisonFilter::Query& q = selection.query;
        // The store is asked up front, with the whole comparison's count as the bound and the same
        // stop token; only the records (.first) are kept.
        asked = selection.store
                    ->filterChanges(q.comparisonID, q.kinds, q.contentOnly, q.search, selection.wholeTotal, stop)
                    .first;
    }
    auto fill = [&](std::ostream& out) {
        ChangeExportWriter writer(out, format);
        std::uint32_t step = 0;
        auto add = [&](const ChangeRecord& change) {
            // The mask 0xfff makes the token be checked once every 4096 records rather than on
            // every row.
            if ((++step & 0xfffu) == 0 && stop.stop_requested()) throw Cancelled();
            writer.add(change);
        };
        // Writes the store's answer when there is a store, else the loaded rows at their
        // positions. With neither, finish still runs and the file holds no rows.
        if (selection.store) {
            for (const auto& change : asked) add(change);
        } else if (selection.loaded) {
            for (std::size_t i : selection.positions) add((*selection.loaded)[i]);
        }
        writer.finish();
        // A stop that arrives during finish still throws, so a cancelled export never counts as
        // written.
        if (stop.stop_requested()) throw Cancelled();
    };
    if (!writeFileAtomically(destination, fill))
        throw Error(std::generic_category().message(errno) + ".");
}

}  // namespace kestrix::app
