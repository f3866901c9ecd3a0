/*
 * Holds the rows of a change list as a shared record vector plus positions into it, capped at
 * limit_. The two copying setChanges overloads reduce to the shared one, which resets the model.
 * data reads each row through record(row) and answers the custom roles that ChangeRow paints from.
 * The static helpers build the count, search, footer and metadata texts shown around the list.
 */
#include "Kestrix/Sheets/ChangesListModel.h"

#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

ChangesListModel::ChangesListModel(std::size_t limit, QObject* parent) : QAbstractListModel(parent), limit_(limit) {}

void ChangesListModel::setChanges(const std::vector<ChangeRecord>& changes) {
    // Shows the first limit_ records in their own order: with limit 500 and 1,200 changes, the
    // positions are 0 to 499.
    const std::size_t count = std::min(limit_, changes.size());
    std::vector<std::size_t> positions(count);
    for (std::size_t i = 0; i < count; ++i) positions[i] = i;
    setChanges(changes, positions);
}

void ChangesListModel::setChanges(const std::vector<ChangeRecord>& changes, const std::vector<std::size_t>& positions) {
    // Only the rows shown are copied.
    const std::size_t count = std::min(limit_, positions.size());
    auto shown = std::make_shared<std::vector<ChangeRecord>>();
    shown->reserve(count);
    // Each position is used as given, so every one must lie within changes. The copy no longer
    // depends on the caller's vector, hence the plain positions 0 to count−1 into it.
    for (std::size_t i = 0; i < count; ++i) shown->push_back(changes[positions[i]]);
    std::vector<std::size_t> identity(count);
    for (std::size_t i = 0; i < count; ++i) identity[i] = i;
    setChanges(std::move(shown), identity);
}

void ChangesListModel::setChanges(std::shared_ptr<const std::vector<ChangeRecord>> changes,
                                  const std::vector<std::size_t>& positions) {
    // A reset, not row inserts: attached views re-read every row.
    beginResetModel();
    source_ = std::move(changes);
    const std::size_t count = std::min(limit_, positions.size());
    // Positions past limit_ are dropped here too, so the cap also holds for callers who use this
    // overload directly.
    positions_.assign(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(count));
    endResetModel();
}

QString ChangesListModel::shownText(std::int64_t visible, std::optional<std::int64_t> total) {
    const QString count = QString::fromStdString(Fmt::integer(visible));
    if (!total) return count + QStringLiteral(" shown");
    return QStringLiteral("%1 of %2 shown").arg(count, QString::fromStdString(Fmt::integer(*total)));
}

QString ChangesListModel::searchingText(std::int64_t total) {
    return QStringLiteral("Searching all %1 changes\u2026").arg(QString::fromStdString(Fmt::integer(total)));
}

std::optional<QString> ChangesListModel::footer(std::int64_t visible, std::size_t limit) {
    // The footer appears only when more match than fit. Visible 500 with limit 500 gives none; 501
    // gives "Showing the first 500 of 501."
    if (visible <= static_cast<std::int64_t>(limit)) return std::nullopt;
    return QStringLiteral("Showing the first %1 of %2. Narrow the filter to see more.")
        .arg(QString::fromStdString(Fmt::integer(static_cast<std::int64_t>(limit))),
             QString::fromStdString(Fmt::integer(visible)));
}

std::optional<QString> ChangesListModel::metadataLine(std::int64_t metadataOnly, std::int64_t changes) {
    if (metadataOnly < 1) return std::nullopt;
    return QStringLiteral("%1 of %2 changes are metadata only (timestamps, extended attributes).")
        .arg(metadataOnly)
        .arg(changes);
}

int ChangesListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invalid root has rows.
    return parent.isValid() ? 0 : static_cast<int>(positions_.size());
}

QVariant ChangesListModel::data(const QModelIndex& index, int role) const {
    // Rejects an index from another model, or one with a parent, before record() indexes
    // positions_.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const ChangeRecord& change = record(index.row());
    switch (role) {
        case Qt::DisplayRole: {
            const std::string name = change.fileName();
            // A record whose fileName is empty shows its whole path instead.
            return QString::fromStdString(name.empty() ? change.path : name);
        }
        case Qt::ToolTipRole:
        // The tooltip is the full path, so an elided name can still be read whole.
        case PathRole: return QString::fromStdString(change.path);
        case ParentPathRole: return QString::fromStdString(change.parentPath);
        case DifferencesRole: {
            QStringList names;
            for (const auto& d : change.differenceList()) names << QString::fromStdString(d);
            return names.join(QStringLiteral(" \u00b7 "));
        }
        case SizeTextRole: return QString::fromStdString(Fmt::size(change.size));
        // The kind goes out as an int for the delegate to cast back.
        case KindRole: return static_cast<int>(change.kind);
        case IsDirectoryRole: return change.isDirectory;
        default: return {};
    }
}

QHash<int, QByteArray> ChangesListModel::roleNames() const {
    // Keeps Qt's default role names and adds one per custom role.
    auto names = QAbstractListModel::roleNames();
    names[ParentPathRole] = "parentPath";
    names[DifferencesRole] = "differences";
    names[SizeTextRole] = "sizeText";
    names[KindRole] = "kind";
    names[IsDirectoryRole] = "isDirectory";
    names[PathRole] = "path";
    return names;
}

}  // namespace kestrix::app
