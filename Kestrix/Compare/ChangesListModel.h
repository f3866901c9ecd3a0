// The changed paths of a comparison as a list model: the first `limit` records of whatever list
// it is given, one row each. Painted by ChangeRow; the sheet and the compare screen share both.
#pragma once

#include <QAbstractListModel>

#include <vector>

#include "KestrixKit/Comparison/ChangeRecord.h"

namespace kestrix::app {

class ChangesListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ParentPathRole = Qt::UserRole + 1,  // the folder, "" for a bare name
        DifferencesRole,                    // property names joined with " · ", "" without
        SizeTextRole,                       // Fmt.size, "—" when unknown
        KindRole,                           // ChangeKind as int
        IsDirectoryRole,
        PathRole,
    };

    explicit ChangesListModel(std::size_t limit, QObject* parent = nullptr);

    // Replaces the rows (a reset); only the first `limit` records are shown.
    void setChanges(const std::vector<ChangeRecord>& changes);
    // The same for the records of `changes` at `positions`, in that order.
    void setChanges(const std::vector<ChangeRecord>& changes, const std::vector<std::size_t>& positions);
    std::size_t limit() const { return limit_; }
    const ChangeRecord& record(int row) const { return rows_[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::size_t limit_;
    std::vector<ChangeRecord> rows_;
};

}  // namespace kestrix::app
