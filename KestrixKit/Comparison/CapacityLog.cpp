/*
 * Stores and reads per-destination capacity samples in the capacitySample table through a
 * DatabaseQueue. record runs inside one write. It looks for a sample in the hour up to the new one
 * and stores the new one only if there is none. It then deletes that destination's samples older
 * than `kept` before the new one. samples runs one read that selects a destination's rows in a
 * date range and decodes each back into a CapacitySample. Dates are bound in RowMapping's text
 * encoding in both directions, so every range test compares encoded text.
 */
#include "KestrixKit/Comparison/CapacityLog.h"

#include "KestrixKit/Comparison/DatabaseQueue.h"
#include "KestrixKit/Comparison/RowMapping.h"

namespace kestrix {

CapacityLog::CapacityLog(std::shared_ptr<DatabaseQueue> queue) : queue_(std::move(queue)) {}

bool CapacityLog::record(const CapacitySample& sample) {
    return queue_->write([&](DatabaseQueue::Connection& c) {
        // The hour before the sample, not the newest sample: a clock set back must not stop
        // sampling until it has caught up again.
        SQLite::Statement& recent = c.cached(
            "SELECT 1 FROM capacitySample WHERE destinationID = ? AND sampledAt > ? AND sampledAt <= ? LIMIT 1");
        recent.bind(1, sample.destinationID);
        // The window is (at − 1h, at]. A sample at 10:30 is refused if one exists after 09:30 and
        // at or before 10:30; one at exactly 09:30 does not block it.
        recent.bind(2, RowMapping::encodeDate(sample.at - spacing));
        recent.bind(3, RowMapping::encodeDate(sample.at));
        // A returned row means a sample lies in the window, so nothing is written and nothing is
        // pruned.
        if (recent.executeStep()) return false;

        SQLite::Statement& insert = c.cached(
            "INSERT OR REPLACE INTO capacitySample (destinationID, sampledAt, bytesUsed, bytesAvailable, backupCount) "
            "VALUES (?, ?, ?, ?, ?)");
        insert.bind(1, sample.destinationID);
        insert.bind(2, RowMapping::encodeDate(sample.at));
        insert.bind(3, sample.bytesUsed);
        // An absent bytesAvailable is bound as SQL NULL, which samples() reads back as absent.
        if (sample.bytesAvailable) insert.bind(4, *sample.bytesAvailable);
        else insert.bind(4);
        insert.bind(5, sample.backupCount);
        insert.exec();

        SQLite::Statement& prune = c.cached("DELETE FROM capacitySample WHERE destinationID = ? AND sampledAt < ?");
        prune.bind(1, sample.destinationID);
        // Pruning is measured from the new sample's date, not the current clock. A sample on day
        // 400 deletes rows before day 35, and the test is strict, so a row exactly `kept` older
        // survives.
        prune.bind(2, RowMapping::encodeDate(sample.at - kept));
        prune.exec();
        return true;
    });
}

std::vector<CapacitySample> CapacityLog::samples(const std::string& destinationID, Date since, Date until) {
    return queue_->read([&](DatabaseQueue::Connection& c) {
        SQLite::Statement& s = c.cached(
            "SELECT sampledAt, bytesUsed, bytesAvailable, backupCount FROM capacitySample "
            "WHERE destinationID = ? AND sampledAt >= ? AND sampledAt <= ? ORDER BY sampledAt");
        s.bind(1, destinationID);
        s.bind(2, RowMapping::encodeDate(since));
        // A date after every stored one. (Dates are text; a bare number would compare as one.)
        s.bind(3, until == Date::max() ? std::string("9999-12-31 23:59:59.999") : RowMapping::encodeDate(until));
        std::vector<CapacitySample> out;
        while (s.executeStep()) {
            const auto at = RowMapping::decodeDate(s.getColumn(0).getString());
            // One undecodable date aborts the whole read rather than skipping the row.
            if (!at) throw DatabaseError("The comparison cache holds an unreadable row: a capacity sample's date.");
            CapacitySample sample;
            // destinationID is not selected; every row matched the bound one, so it is filled from
            // the argument.
            sample.destinationID = destinationID;
            sample.at = *at;
            sample.bytesUsed = s.getColumn(1).getInt64();
            // NULL becomes an absent bytesAvailable, mirroring how record binds an absent one.
            if (!s.getColumn(2).isNull()) sample.bytesAvailable = s.getColumn(2).getInt64();
            sample.backupCount = s.getColumn(3).getInt64();
            out.push_back(std::move(sample));
        }
        return out;
    });
}

}  // namespace kestrix
