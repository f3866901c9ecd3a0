// The find panel's rows over one answer: a row per path ("notes.txt — /Users/sam/Documents"), and
// under it a row per comparison that changed it ("Modified · +1.2 kB · {older} → {newer}", with
// "Show in comparison" in the second column), or, for a path found only by its name, one row
// saying it is in the latest backup.
//
// A reset per answer costs nothing per row: a row's texts are made when it is first asked for
// (only the rows on screen are) and kept until the next answer. FindRow paints the rows from
// those texts, elided once per width, instead of laying each out anew on every paint.
#pragma once

#include <QAbstractItemModel>
#include <QBrush>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KestrixKit/Comparison/PathSearch.h"

namespace kestrix::app {

class FindResults : public QAbstractItemModel {
    Q_OBJECT
public:
    // Data of a row's first column: its path, and for a change row its comparison's id.
    static constexpr int pathRole = Qt::UserRole;
    static constexpr int comparisonRole = Qt::UserRole + 1;

    explicit FindResults(QObject* parent = nullptr);

    // Shows `results` (a reset), coloured for `palette`, `bold` for the paths' rows.
    void setResults(std::shared_ptr<const std::vector<PathSearch::Result>> results, const QPalette& palette,
                    const QFont& bold);
    const std::vector<PathSearch::Result>& results() const { return *results_; }

    // A path's row: "notes.txt — /Users/sam/Documents".
    static QString rowText(const std::string& path);
    // "{older backup} → {newer backup}", each its date, else its folder's name.
    static QString backupsText(const Comparison& comparison);
    // "+1.2 kB", "−300 bytes", or "—" when unknown.
    static QString sizeChangeText(std::optional<std::int64_t> bytes);
    static QString showInComparison();
    // The tooltip of "Show in comparison", naming its key.
    static QString showInComparisonTip();

    // The backups a comparison changed the path between, as one change row shows them: the same
    // few comparisons recur in every answer, so each is formatted and laid out once.
    struct Between {
        std::string fromPath, toPath;
        std::optional<Date> fromDate, toDate;
        QString text;  // backupsText()
        mutable QStaticText shown;  // " " + text
        mutable QFont shownFont;
    };
    // What one row's first column shows, made on first use.
    struct Look {
        QString text;
        const QIcon* icon = nullptr;
        bool path = false;       // a path's row: bold, and as wide as the panel
        bool changed = false;    // a change row: "Show in comparison" in the second column
        // A change row's text in two parts: "Modified · +1.2 kB ·" and its backups.
        QString lead;
        const Between* between = nullptr;
        mutable bool split = false;  // drawn as the two parts (they fit), `shown` being the lead
        // The text as drawn (elided to fit) in a column `shownWidth` wide: laid out once, so
        // painting the row again only draws its glyphs.
        mutable QStaticText shown;
        mutable int shownWidth = -1;
    };
    const Look& look(const QModelIndex& index) const;
    const QColor& secondary() const { return secondary_; }
    const QColor& accent() const { return accent_; }
    const QFont& bold() const { return bold_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // Where a row's look is kept: a path's row, then its changes' rows.
    std::size_t slot(const QModelIndex& index) const;
    const Between& between(const Comparison& comparison) const;
    const QString& sizeChange(std::optional<std::int64_t> bytes) const;

    std::shared_ptr<const std::vector<PathSearch::Result>> results_;
    std::vector<std::size_t> firstSlot_;  // per result, its path row's slot
    mutable std::vector<std::optional<Look>> looks_;
    // Results share a handful of icons: each is made once per answer.
    mutable QHash<QString, QIcon> kindIcons_;
    // By comparison id, kept from answer to answer.
    mutable std::unordered_map<std::string, Between> betweens_;
    // The sizes' texts, kept from answer to answer (the same few recur as the words grow).
    mutable std::unordered_map<std::int64_t, QString> sizeChanges_;
    QIcon document_;
    QIcon held_;
    QPalette palette_;
    QColor secondary_;
    QColor accent_;
    QFont bold_;
};

// Paints a FindResults row: the style's background (selection, hover), the icon, and the text
// elided in the middle, laid out as the style lays out an item's icon and text.
class FindRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit FindRow(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Every row is one line of the same height: the style measures it once per font.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // "Show in comparison", the same on every change row, laid out once per width.
    QString side_;
    mutable QStaticText sideShown_;
    mutable int sideWidth_ = -1;
    mutable QFont measuredFont_;
    mutable QSize measured_;
    // The icons' pixmaps by icon, mode and pixel ratio: a handful, drawn on every row.
    mutable QHash<std::pair<qint64, int>, QPixmap> pixmaps_;
};

}  // namespace kestrix::app
