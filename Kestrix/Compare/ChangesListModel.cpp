/*
 * Holds a capped copy of change records as the rows of a flat list for views. Either setChanges
 * overload resets the model and copies at most limit_ records, so rowCount never exceeds the
 * limit. data maps each role to one field of the row's record, and roleNames adds the custom roles
 * to Qt's defaults under names that views can bind to.
 */
#include "Kestrix/Compare/ChangesListModel.h"

#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

ChangesListModel::ChangesListModel(std::size_t limit, QObject* parent) : QAbstractListModel(parent), limit_(limit) {}

void ChangesListModel::setChanges(const std::vector<ChangeRecord>& changes) {
    beginResetModel();
    // With a limit of 1,000, a list of 2,500 changes gives 1,000 rows and a list of 40 gives all
    // 40; a limit of zero leaves the list empty.
    const std::size_t count = std::min(limit_, changes.size());
    rows_.assign(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(count));
    endResetModel();
}

void ChangesListModel::setChanges(const std::vector<ChangeRecord>& changes, const std::vector<std::size_t>& positions) {
    beginResetModel();
    rows_.clear();
    // The cap counts positions, not changes. Each of the first count positions must be a valid
    // index into changes, and the rows keep the order of positions rather than the order of
    // changes.
    const std::size_t count = std::min(limit_, positions.size());
    rows_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) rows_.push_back(changes[positions[i]]);
    endResetModel();
}

int ChangesListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ChangesListModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes that belong to another model or lie out of range, because record() indexes
    // rows_ without a check.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const ChangeRecord& change = record(index.row());
    switch (role) {
        case Qt::DisplayRole: {
            // A record with no file name shows its whole path instead, so no row is blank.
            const std::string name = change.fileName();
            return QString::fromStdString(name.empty() ? change.path : name);
        }
        case Qt::ToolTipRole:
        // The tooltip and PathRole both give the full path.
        case PathRole: return QString::fromStdString(change.path);
        case ParentPathRole: return QString::fromStdString(change.parentPath);
        case DifferencesRole: {
            QStringList names;
            for (const auto& d : change.differenceList()) names << QString::fromStdString(d);
            return names.join(QStringLiteral(" \u00b7 "));
        }
        case SizeTextRole: return QString::fromStdString(Fmt::size(change.size));
        // Handed out as an int so that views can compare it without knowing the enum type.
        case KindRole: return static_cast<int>(change.kind);
        case IsDirectoryRole: return change.isDirectory;
        default: return {};
    }
}

QHash<int, QByteArray> ChangesListModel::roleNames() const {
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
