// The changed paths of a comparison as a list model: the first `limit` records of whatever list
// it is given, one row each. Painted by ChangeRow; the sheet and the compare screen share both.
#pragma once

#include <QAbstractListModel>

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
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
    // The same without copying a record: the rows point into the shared list, which stays alive
    // as long as the model shows it (lists filtered as the user types).
    void setChanges(std::shared_ptr<const std::vector<ChangeRecord>> changes, const std::vector<std::size_t>& positions);
    std::size_t limit() const { return limit_; }

    // The texts around a change list: "12,345 shown", or "3,742 of 200,000 shown" when the
    // comparison holds more changes than were loaded (`total`: all of them); the footer when more
    // are visible than the list shows; the metadata-only count of `changes` (the loaded ones, or
    // the whole comparison's), when there are any.
    static QString shownText(std::int64_t visible, std::optional<std::int64_t> total = std::nullopt);
    // While the cache is searched for the whole comparison.
    static QString searchingText(std::int64_t total);
    static std::optional<QString> footer(std::int64_t visible, std::size_t limit);
    static std::optional<QString> metadataLine(std::int64_t metadataOnly, std::int64_t changes);
    const ChangeRecord& record(int row) const { return (*source_)[positions_[static_cast<std::size_t>(row)]]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::size_t limit_;
    std::shared_ptr<const std::vector<ChangeRecord>> source_ = std::make_shared<const std::vector<ChangeRecord>>();
    std::vector<std::size_t> positions_;
};

}  // namespace kestrix::app
