/*
 * Decodes the property-list output of the backup tool's compare run into ChangeRecords. decode()
 * first tries the direct XML reader with a RecordBuilder. When that reader declines, the XML must
 * end with its property list; the text then goes to the general reader, and the tree goes through
 * Output::decode and decodeValue. Output::decode checks each value's type and names its place with
 * Where on failure. RecordBuilder picks a change's kind from which items are present, makes its
 * path relative to the longest matching root, and derives size and delta. Every parse failure
 * reaches the caller as TMUtilError::malformedOutput.
 */
#include "KestrixKit/Comparison/TMUtilCompare.h"

#include <algorithm>

#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/BackupTool/TMUtilError.h"
#include "KestrixKit/Comparison/CompareXMLReader.h"
#include "KestrixKit/PropertyList/PropertyList.h"

namespace kestrix::TMUtilCompare {

namespace {

using PropertyList::Value;

// These arguments are reported with every malformed-output error raised here.
const std::vector<std::string> kErrorArguments{"compare", "-X"};

// Where in the output a value sits, for the error sentence: "Changes[3].NewerItem.Size".
struct Where {
    std::string text;
    // key() leaves out the dot when the text is empty, so places under the root start with the
    // bare key.
    Where key(std::string_view k) const { return {text.empty() ? std::string(k) : text + "." + std::string(k)}; }
    Where index(std::size_t i) const { return {text + "[" + std::to_string(i) + "]"}; }
};

[[noreturn]] void wrongType(const Where& where, const char* expected, const Value& found) {
    throw Error("the value at \u201C" + where.text + "\u201D is " + PropertyList::typeName(found.type()) +
                ", expected " + expected + ".");
}

// Returns a reference into `v`. wrongType never returns, so no return is needed after it.
const PropertyList::Dictionary& dictionary(const Value& v, const Where& where) {
    if (auto* d = v.asDictionary()) return *d;
    wrongType(where, "a dictionary", v);
}

// A missing key gives none, but a present value of another type throws, so a wrong type is never
// read as absent.
std::optional<std::int64_t> optionalInteger(const PropertyList::Dictionary& d, std::string_view key, const Where& where) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (auto* i = it->second.asInteger()) return *i;
    wrongType(where.key(key), "an integer", it->second);
}

// An item must be a dictionary with a text "Path". "Size" may be missing, and RecordBuilder later
// reads a missing size as a directory.
std::optional<Item> optionalItem(const PropertyList::Dictionary& d, std::string_view key, const Where& where) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    const Where at = where.key(key);
    const auto& item = dictionary(it->second, at);
    auto path = item.find("Path");
    if (path == item.end()) throw Error("the item at \u201C" + at.text + "\u201D has no \u201CPath\u201D.");
    auto* text = path->second.asText();
    if (!text) wrongType(at.key("Path"), "text", path->second);
    return Item{*text, optionalInteger(item, "Size", at)};
}

Change decodeChange(const Value& v, const Where& where) {
    const auto& d = dictionary(v, where);
    Change c;
    // Every element must be text. An empty array still gives an engaged, empty list, unlike a
    // missing key.
    if (auto it = d.find("Differences"); it != d.end()) {
        const Where at = where.key("Differences");
        auto* list = it->second.asArray();
        if (!list) wrongType(at, "an array", it->second);
        c.differences.emplace();
        c.differences->reserve(list->size());
        for (std::size_t i = 0; i < list->size(); ++i) {
            auto* name = (*list)[i].asText();
            if (!name) wrongType(at.index(i), "text", (*list)[i]);
            c.differences->push_back(*name);
        }
    }
    // All four items are read on their own. Which of them decides the kind is settled in
    // RecordBuilder.
    c.olderItem = optionalItem(d, "OlderItem", where);
    c.newerItem = optionalItem(d, "NewerItem", where);
    c.addedItem = optionalItem(d, "AddedItem", where);
    c.removedItem = optionalItem(d, "RemovedItem", where);
    return c;
}

// Whether the XML document ends with its property list: after the first closing "</plist>" tag
// outside comments and CDATA sections, nothing but white space and comments. The general reader
// stops at that tag and passes over whatever follows; output with more after it is not the tool's
// whole answer.
bool endsWithItsPropertyList(std::string_view xml) {
    constexpr auto npos = std::string_view::npos;
    // Past the comment or CDATA section at `at`, or npos when it is not closed.
    auto skipSection = [&](std::size_t at, std::string_view open, std::string_view close) {
        const std::size_t end = xml.find(close, at + open.size());
        return end == npos ? npos : end + close.size();
    };
    std::size_t at = 0;
    for (;;) {
        // With no "</plist" tag anywhere, the document does not end with its property list.
        at = xml.find('<', at);
        if (at == npos) return false;
        const std::string_view rest = xml.substr(at);
        if (rest.starts_with("<!--")) {
            at = skipSection(at, "<!--", "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at = skipSection(at, "<![CDATA[", "]]>");
        } else if (rest.starts_with("</plist")) {
            // A closing tag may carry text before its '>', so the scan jumps to that character.
            at = xml.find('>', at);
            if (at == npos) return false;
            ++at;
            break;
        } else {
            // Any other tag is passed over one character at a time, looking for the next '<'.
            ++at;
            continue;
        }
        // An unclosed comment or CDATA section makes the document fail.
        if (at == npos) return false;
    }
    for (;;) {
        while (at < xml.size() && (xml[at] == ' ' || xml[at] == '\t' || xml[at] == '\n' || xml[at] == '\r')) ++at;
        if (at == xml.size()) return true;
        // Only comments may follow. "</plist>\n<!-- x -->\n" passes, while "</plist>\n<plist>"
        // fails.
        if (!xml.substr(at).starts_with("<!--")) return false;
        at = skipSection(at, "<!--", "-->");
        if (at == npos) return false;
    }
}

std::optional<std::int64_t> negated(std::optional<std::int64_t> v) {
    if (!v) return std::nullopt;
    // A size is never the most negative integer; if a tool said so, the delta is unknown.
    if (*v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -*v;
}

// Unknown on either side gives unknown, and so does overflow. Example: newer 150, older 200 gives
// −50.
std::optional<std::int64_t> difference(std::optional<std::int64_t> newer, std::optional<std::int64_t> older) {
    if (!newer || !older) return std::nullopt;
    std::int64_t out;
    if (__builtin_sub_overflow(*newer, *older, &out)) return std::nullopt;
    return out;
}

}  // namespace

Output Output::decode(const Value& value) {
    const Where root{};
    // This label is used only when the root itself is not a dictionary. Places under the root
    // start from the empty `root`, so they read "Changes[…]".
    const auto& d = dictionary(value, Where{"the top level"});
    Output out;
    if (auto it = d.find("Changes"); it != d.end()) {
        const Where at = root.key("Changes");
        auto* list = it->second.asArray();
        if (!list) wrongType(at, "an array", it->second);
        // Engaged even for an empty array, so the check below can tell "no changes" from "no
        // list".
        out.changes.emplace();
        out.changes->reserve(list->size());
        for (std::size_t i = 0; i < list->size(); ++i) out.changes->push_back(decodeChange((*list)[i], at.index(i)));
    }
    if (auto it = d.find("Totals"); it != d.end()) {
        const Where at = root.key("Totals");
        const auto& t = dictionary(it->second, at);
        // Each total may be missing on its own.
        out.totals = Totals{optionalInteger(t, "AddedSize", at), optionalInteger(t, "ChangedSize", at),
                            optionalInteger(t, "RemovedSize", at)};
    }
    // The tool always lists the changes, an empty list when there are none: output without the
    // list is not a comparison that found nothing, and must not be kept as one.
    if (!out.changes) throw Error("the output has no \u201CChanges\u201D list.");
    return out;
}

// Roots are sorted longest first by UTF-8 character count, counting the bytes that are not
// continuation bytes; "/a/é" counts 4 though it is 5 bytes. The stable sort keeps roots of equal
// length in their given order.
RecordBuilder::RecordBuilder(const std::vector<std::string>& roots, std::string comparisonID)
    : roots_(roots), comparisonID_(std::move(comparisonID)) {
    auto characters = [](const std::string& s) {
        return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    std::stable_sort(roots_.begin(), roots_.end(),
                     [&](const std::string& a, const std::string& b) { return characters(a) > characters(b); });
}

// The first root that BackupPath::split accepts wins. Because roots run longest first, a nested
// root beats its parent. An item that is the root itself, or matches no root, keeps its full path.
std::string RecordBuilder::logicalPath(const std::string& itemPath) const {
    for (const auto& root : roots_) {
        if (auto split = BackupPath::split(itemPath, root)) {
            if (!split->logicalPath.empty()) return std::move(split->logicalPath);
            return itemPath;
        }
    }
    return itemPath;
}

// Precedence: added, then removed, then newer (modified), then older alone (removed). Example:
// older size 200 and newer size 150 give modified, size 150 and delta −50. A change with no item
// gives none.
std::optional<ChangeRecord> RecordBuilder::operator()(const Change& change) const {
    const Item* item = nullptr;
    ChangeKind kind;
    std::optional<std::int64_t> size, sizeDelta;
    if (change.addedItem) {
        item = &*change.addedItem;
        kind = ChangeKind::added;
        // For an addition, the delta equals the size.
        size = sizeDelta = item->size;
    } else if (change.removedItem) {
        item = &*change.removedItem;
        kind = ChangeKind::removed;
        size = item->size;
        sizeDelta = negated(size);
    } else if (change.newerItem) {
        item = &*change.newerItem;
        kind = ChangeKind::modified;
        size = item->size;
        sizeDelta = difference(size, change.olderItem ? change.olderItem->size : std::nullopt);
    } else if (change.olderItem) {
        item = &*change.olderItem;
        kind = ChangeKind::removed;
        size = item->size;
        sizeDelta = negated(size);
    } else {
        return std::nullopt;
    }
    ChangeRecord r;
    r.comparisonID = comparisonID_;
    r.path = logicalPath(item->path);
    r.parentPath = ChangeRecord::parentPathOf(r.path);
    r.kind = kind;
    // Whether the item is a directory is inferred only from the chosen item having no size.
    r.isDirectory = !item->size.has_value();
    r.size = size;
    r.sizeDelta = sizeDelta;
    // The names are joined with commas. An empty list becomes an empty string, not absent.
    if (change.differences) {
        std::string joined;
        for (std::size_t i = 0; i < change.differences->size(); ++i) {
            if (i) joined.push_back(',');
            joined += (*change.differences)[i];
        }
        r.differences = std::move(joined);
    }
    return r;
}

Result decodeValue(const Value& value, const std::vector<std::string>& roots, const std::string& comparisonID) {
    Output output;
    try {
        output = Output::decode(value);
    } catch (const Error& e) {
        // Type and shape errors from Output::decode are rewrapped, so callers see one error kind.
        throw TMUtilError::malformedOutput(e.what(), kErrorArguments);
    }
    Result result;
    const RecordBuilder build(roots, comparisonID);
    if (output.changes) {
        result.changes.reserve(output.changes->size());
        for (const Change& change : *output.changes) {
            // Changes without any item are counted, not stored.
            if (auto r = build(change)) result.changes.push_back(std::move(*r));
            else ++result.unrecognizedCount;
        }
    }
    // The totals are copied only when present; otherwise the Result keeps its own defaults.
    if (output.totals) {
        result.addedSize = output.totals->addedSize;
        result.changedSize = output.totals->changedSize;
        result.removedSize = output.totals->removedSize;
    }
    return result;
}

Result decode(std::string_view data, const std::vector<std::string>& roots, const std::string& comparisonID) {
    // The tool writes XML of one known shape: read that straight into records. Whatever the direct
    // reader cannot vouch for goes through the general property-list reader, which decides.
    if (PropertyList::detectFormat(data) == PropertyList::Format::XML) {
        // readCompareXML returns none when it cannot vouch for the text. The general reader then
        // decides.
        if (auto fast = readCompareXML(data, RecordBuilder(roots, comparisonID))) return std::move(*fast);
        // Checked only after the direct reader declines. The general reader would stop at
        // "</plist>" and pass over anything after it.
        if (!endsWithItsPropertyList(data)) {
            throw TMUtilError::malformedOutput("there is more after the end of the property list.", kErrorArguments);
        }
    }
    Value value;
    try {
        // Non-XML formats come straight here, skipping the trailing-content check.
        value = PropertyList::read(data);
    } catch (const PropertyList::PropertyListError& e) {
        throw TMUtilError::malformedOutput(e.what(), kErrorArguments);
    }
    return decodeValue(value, roots, comparisonID);
}

}  // namespace kestrix::TMUtilCompare
