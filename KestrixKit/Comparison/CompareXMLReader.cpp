#include "KestrixKit/Comparison/CompareXMLReader.h"

#include "KestrixKit/PropertyList/XMLScanner.h"

namespace kestrix::TMUtilCompare {

namespace {

constexpr int kMaxDepth = 64;

class Reader : private PropertyList::XMLScanner {
public:
    Reader(std::string_view xml, const RecordBuilder& build) : XMLScanner(xml), build_(build) {}

    Result read() {
        openDocument();
        Tag top = tag();
        // A stray closing tag is no dictionary at all, not an empty one; an empty one has no
        // "Changes", which the general reader reports.
        if (top.name != "dict" || top.kind != TagKind::open) throw NotVouched{};  // the general reader words it
        Result result;
        topLevel(result);
        closeDocument();
        return result;
    }

private:
    // A value whose content is ignored, checked as strictly as one that is used.
    void skipValue(int depth) {
        if (depth > kMaxDepth) throw NotVouched{};
        Tag t = tag();
        if (t.kind == TagKind::close) throw NotVouched{};
        if (t.name == "true" || t.name == "false") {
            if (t.kind != TagKind::empty) throw NotVouched{};
        } else if (t.name == "string") {
            if (t.kind == TagKind::open) text("string");
        } else if (t.name == "integer") {
            if (t.kind != TagKind::open) throw NotVouched{};
            integerBody();
        } else if (t.name == "real") {
            if (t.kind != TagKind::open) throw NotVouched{};
            realBody();
        } else if (t.name == "array") {
            if (t.kind == TagKind::open) {
                while (true) {
                    skipMisc();
                    if (startsWith("</")) break;
                    skipValue(depth + 1);
                }
                expectClose("array");
            }
        } else if (t.name == "dict") {
            if (t.kind == TagKind::open) {
                while (true) {
                    skipMisc();
                    if (startsWith("</")) break;
                    key();
                    skipMisc();
                    skipValue(depth + 1);
                }
                expectClose("dict");
            }
        } else {
            throw NotVouched{};  // date, data, anything else: left to the general reader
        }
    }

    // Calls `onEntry(key)` for each key of an open dictionary, positioned at its value.
    template <typename OnEntry>
    void entries(OnEntry onEntry) {
        while (true) {
            skipMisc();
            if (startsWith("</")) break;
            std::string_view k = key();
            skipMisc();
            onEntry(k);
        }
        expectClose("dict");
    }

    // A used key seen twice in one dictionary is left to the general reader. Unused keys may
    // repeat: whichever value a reader keeps, it is ignored.
    static void once(unsigned& seen, unsigned bit) {
        if (seen & bit) throw NotVouched{};
        seen |= bit;
    }

    // Opens a dictionary value; false when it is empty (<dict/>).
    bool openDict() {
        Tag t = tag();
        if (t.name != "dict" || t.kind == TagKind::close) throw NotVouched{};
        return t.kind == TagKind::open;
    }

    void topLevel(Result& result) {
        unsigned seen = 0;
        entries([&](std::string_view k) {
            if (k == "Changes") once(seen, 1), changes(result);
            else if (k == "Totals") once(seen, 2), totals(result);
            else skipValue(1);
        });
        if (!(seen & 1)) throw NotVouched{};  // no "Changes": the general reader words the error
    }

    void totals(Result& result) {
        if (!openDict()) return;
        unsigned seen = 0;
        entries([&](std::string_view k) {
            if (k == "AddedSize") once(seen, 1), result.addedSize = integer();
            else if (k == "ChangedSize") once(seen, 2), result.changedSize = integer();
            else if (k == "RemovedSize") once(seen, 4), result.removedSize = integer();
            else skipValue(2);
        });
    }

    void changes(Result& result) {
        Tag t = tag();
        if (t.name != "array" || t.kind == TagKind::close) throw NotVouched{};
        if (t.kind == TagKind::empty) return;
        Change change;
        while (true) {
            skipMisc();
            if (startsWith("</")) break;
            change = Change{};
            if (openDict()) changeEntries(change);
            if (auto r = build_(change)) result.changes.push_back(std::move(*r));
            else ++result.unrecognizedCount;
        }
        expectClose("array");
    }

    void changeEntries(Change& change) {
        unsigned seen = 0;
        entries([&](std::string_view k) {
            if (k == "Differences") once(seen, 1), differences(change);
            else if (k == "OlderItem") once(seen, 2), change.olderItem = item();
            else if (k == "NewerItem") once(seen, 4), change.newerItem = item();
            else if (k == "AddedItem") once(seen, 8), change.addedItem = item();
            else if (k == "RemovedItem") once(seen, 16), change.removedItem = item();
            else skipValue(3);
        });
    }

    void differences(Change& change) {
        Tag t = tag();
        if (t.name != "array" || t.kind == TagKind::close) throw NotVouched{};
        change.differences.emplace();
        if (t.kind == TagKind::empty) return;
        while (true) {
            skipMisc();
            if (startsWith("</")) break;
            change.differences->push_back(string());
        }
        expectClose("array");
    }

    Item item() {
        Item out;
        unsigned seen = 0;
        if (openDict()) {
            entries([&](std::string_view k) {
                if (k == "Path") once(seen, 1), out.path = string();
                else if (k == "Size") once(seen, 2), out.size = integer();
                else skipValue(4);
            });
        }
        if (!(seen & 1)) throw NotVouched{};  // the general reader words the error
        return out;
    }

    const RecordBuilder& build_;
};

}  // namespace

std::optional<Result> readCompareXML(std::string_view xml, const RecordBuilder& build) {
    try {
        return Reader(xml, build).read();
    } catch (const PropertyList::XMLScanner::NotVouched&) {
        return std::nullopt;
    }
}

}  // namespace kestrix::TMUtilCompare
