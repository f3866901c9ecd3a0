// Reading an exported change list back for the app tests: CSV through the strict RFC 4180 reader,
// JSON through the JSON library; each change as its path and kind.
#pragma once

#include <QFile>
#include <QString>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/Sheets/ChangesListModel.h"
#include "tests/support/CsvReader.h"

namespace kestrix::apptest {

using ExportedChange = std::pair<std::string, std::string>;  // path, kind

// The changes in the file at `path`, written as CSV (`json` false) or JSON; empty and a test
// failure when the file is not what the format says.
inline std::vector<ExportedChange> readExported(const QString& path, bool json) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::vector<ExportedChange> out;
    if (json) {
        for (const auto& change : nlohmann::json::parse(text)) out.emplace_back(change["path"], change["kind"]);
        return out;
    }
    const auto records = test::readCSV(text);
    for (std::size_t i = 1; i < records.size(); ++i) out.emplace_back(records[i].at(2), records[i].at(3));
    return out;
}

// The changes a list shows, all its rows.
inline std::vector<ExportedChange> shownChanges(const app::ChangesListModel& rows) {
    std::vector<ExportedChange> out;
    for (int row = 0; row < rows.rowCount(); ++row)
        out.emplace_back(rows.record(row).path, std::string(storedText(rows.record(row).kind)));
    return out;
}

}  // namespace kestrix::apptest
