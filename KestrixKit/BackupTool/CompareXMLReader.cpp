/*
 * Reads the tool's compare output, an XML property list, fast but only in a narrow form it can
 * fully check. Anything outside that form, such as dates, data, numeric character references,
 * repeated used keys or odd prologs, throws NotVouched, and readCompareXML turns that into none so
 * a general reader can take over. A single forward-moving cursor over the input drives everything.
 * read checks the prolog and the plist wrapper, then topLevel sends Changes to changes, which
 * passes each dictionary through changeEntries and item into the caller's RecordBuilder, and sends
 * Totals to totals. Values that are not used are still checked, by skipValue and realBody, so a
 * skipped part can't hide input that would make the result differ from the general reader's.
 */
#include "KestrixKit/BackupTool/CompareXMLReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kestrix::TMUtilCompare {

namespace {

// Thrown inside the reader when the input is not something it vouches for.
struct NotVouched {};

// Bounds skipValue's recursion. Depth starts at 1 for top-level values, 2 inside Totals, 3 inside
// a change and 4 inside an item, and each nested array or dictionary adds one.
constexpr int kMaxDepth = 64;

enum class TagKind { open, close, empty };

struct Tag {
    std::string_view name;
    TagKind kind;
};

// Each method either consumes its whole construct and leaves p_ just past it, or throws; nothing
// ever moves p_ backwards.
class Reader {
public:
    Reader(std::string_view xml, const RecordBuilder& build)
        : p_(xml.data()), end_(xml.data() + xml.size()), build_(build) {}

    // The byte-order mark is optional. <plist/> is rejected, while a top-level <dict/> gives an
    // empty Result. After </plist> only white space and comments may follow.
    Result read() {
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        prolog();
        Tag plist = plistTag();
        if (plist.kind != TagKind::open) throw NotVouched{};
        skipMisc();
        Tag top = tag();
        if (top.name != "dict") throw NotVouched{};  // the general reader names the wrong type
        Result result;
        if (top.kind == TagKind::open) topLevel(result);
        skipMisc();
        Tag close = tag();
        if (close.kind != TagKind::close || close.name != "plist") throw NotVouched{};
        skipMisc();
        if (p_ != end_) throw NotVouched{};
        return result;
    }

private:
    // ---- lexical ------------------------------------------------------------------------------

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // Checks the remaining length before memcmp, so a match is never attempted past end_.
    bool startsWith(std::string_view s) const {
        return static_cast<std::size_t>(end_ - p_) >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0;
    }

    void skipSpace() {
        while (p_ != end_ && isSpace(*p_)) ++p_;
    }

    // An unterminated comment, with no "-->" before end_, throws here.
    void skipPast(std::string_view terminator) {
        const char* found = std::search(p_, end_, terminator.begin(), terminator.end());
        if (found == end_) throw NotVouched{};
        p_ = found + terminator.size();
    }

    // White space and comments between elements.
    void skipMisc() {
        // Loops because several comments and white-space runs may follow each other.
        while (true) {
            skipSpace();
            if (!startsWith("<!--")) return;
            p_ += 4;
            skipPast("-->");
        }
    }

    // An optional XML declaration and document type, with comments and white space around them.
    void prolog() {
        // Only the first DOCTYPE is read. A second one ends the prolog, and plistTag then rejects
        // it because it does not start with "<plist".
        if (startsWith("<?xml")) declaration();
        bool sawDoctype = false;
        while (true) {
            skipSpace();
            if (startsWith("<!--")) {
                p_ += 4;
                skipPast("-->");
            } else if (startsWith("<!DOCTYPE") && !sawDoctype) {
                doctype();
                sawDoctype = true;
            } else {
                return;
            }
        }
    }

    // Reports whether any white space was consumed, for places where a separator is required, such
    // as between declaration attributes.
    bool requireSpace() {
        const char* before = p_;
        skipSpace();
        return p_ != before;
    }

    // ASCII letters only and case-sensitive, so "DOCTYPE" keywords must be "PUBLIC" or "SYSTEM"
    // exactly.
    std::string_view name() {
        const char* start = p_;
        while (p_ != end_ && ((*p_ >= 'a' && *p_ <= 'z') || (*p_ >= 'A' && *p_ <= 'Z'))) ++p_;
        if (p_ == start) throw NotVouched{};
        return {start, static_cast<std::size_t>(p_ - start)};
    }

    // "…" or '…' without markup inside.
    std::string_view quoted() {
        // Tabs and newlines are rejected along with other control bytes. The returned view
        // excludes both quotes, and p_ ends just past the closing quote.
        if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) throw NotVouched{};
        const char quote = *p_++;
        const char* start = p_;
        while (p_ != end_ && *p_ != quote) {
            if (*p_ == '<' || *p_ == '>' || *p_ == '&' || static_cast<unsigned char>(*p_) < 0x20) throw NotVouched{};
            ++p_;
        }
        if (p_ == end_) throw NotVouched{};
        return {start, static_cast<std::size_t>(p_++ - start)};
    }

    // <?xml version="…" [encoding="UTF-8"] [standalone="…"]?>
    void declaration() {
        p_ += 5;
        bool first = true;
        while (true) {
            const bool spaced = requireSpace();
            if (startsWith("?>")) {
                if (first) throw NotVouched{};
                p_ += 2;
                return;
            }
            if (!spaced) throw NotVouched{};
            const std::string_view attribute = name();
            skipSpace();
            if (p_ == end_ || *p_ != '=') throw NotVouched{};
            ++p_;
            skipSpace();
            const std::string_view value = quoted();
            if (first != (attribute == "version")) throw NotVouched{};
            if (attribute == "encoding") {
                if (value.size() != 5 || (value != "UTF-8" && value != "utf-8")) throw NotVouched{};
            } else if (attribute != "version" && attribute != "standalone") {
                throw NotVouched{};
            }
            first = false;
        }
    }

    // <!DOCTYPE plist [PUBLIC "…" "…" | SYSTEM "…"]>
    void doctype() {
        p_ += 9;
        if (!requireSpace() || name() != "plist") throw NotVouched{};
        const bool spaced = requireSpace();
        if (p_ != end_ && *p_ != '>') {
            if (!spaced) throw NotVouched{};
            const std::string_view kind = name();
            if (!requireSpace()) throw NotVouched{};
            quoted();
            if (kind == "PUBLIC") {
                if (!requireSpace()) throw NotVouched{};
                quoted();
            } else if (kind != "SYSTEM") {
                throw NotVouched{};
            }
            skipSpace();
        }
        if (p_ == end_ || *p_ != '>') throw NotVouched{};
        ++p_;
    }

    // "<plist" with any attributes.
    Tag plistTag() {
        if (!startsWith("<plist")) throw NotVouched{};
        p_ += 6;
        if (p_ == end_ || !(isSpace(*p_) || *p_ == '>')) throw NotVouched{};
        bool inQuote = false;
        char quote = 0;
        for (; p_ != end_; ++p_) {
            if (inQuote) {
                if (*p_ == quote) inQuote = false;
            } else if (*p_ == '"' || *p_ == '\'') {
                inQuote = true;
                quote = *p_;
            } else if (*p_ == '<') {
                throw NotVouched{};
            } else if (*p_ == '>') {
                const bool selfClosing = p_[-1] == '/';
                ++p_;
                return {"plist", selfClosing ? TagKind::empty : TagKind::open};
            }
        }
        throw NotVouched{};
    }

    // A tag without attributes: <name>, </name> or <name/>.
    Tag tag() {
        if (p_ == end_ || *p_ != '<') throw NotVouched{};
        ++p_;
        TagKind kind = TagKind::open;
        if (p_ != end_ && *p_ == '/') {
            kind = TagKind::close;
            ++p_;
        }
        const char* start = p_;
        while (p_ != end_ && ((*p_ >= 'a' && *p_ <= 'z') || (*p_ >= 'A' && *p_ <= 'Z'))) ++p_;
        std::string_view name(start, static_cast<std::size_t>(p_ - start));
        if (name.empty()) throw NotVouched{};
        skipSpace();
        if (p_ != end_ && *p_ == '/' && kind == TagKind::open) {
            kind = TagKind::empty;
            ++p_;
        }
        if (p_ == end_ || *p_ != '>') throw NotVouched{};
        ++p_;
        return {name, kind};
    }

    void expectClose(std::string_view name) {
        Tag t = tag();
        if (t.kind != TagKind::close || t.name != name) throw NotVouched{};
    }

    // Character data up to the next '<', entities resolved, then the closing tag of `name`.
    std::string text(std::string_view name) {
        std::string out;
        const char* start = p_;
        while (true) {
            const char* stop = p_;
            while (stop != end_ && *stop != '<' && *stop != '&') {
                const auto c = static_cast<unsigned char>(*stop);
                // Carriage returns would be normalised by an XML reader, other controls are not XML.
                if (c < 0x20 && c != '\t' && c != '\n') throw NotVouched{};
                ++stop;
            }
            out.append(p_, stop);
            p_ = stop;
            if (p_ == end_) throw NotVouched{};
            if (*p_ == '<') break;
            entity(out);
        }
        validateUTF8(std::string_view(start, static_cast<std::size_t>(p_ - start)));
        expectClose(name);
        return out;
    }

    // Only the five predefined names are accepted; numeric references such as "&#38;" throw.
    void entity(std::string& out) {
        static constexpr std::pair<std::string_view, char> named[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto& [name, c] : named) {
            if (startsWith(name)) {
                out.push_back(c);
                p_ += name.size();
                return;
            }
        }
        throw NotVouched{};
    }

    // Rejects stray continuation bytes, truncated sequences, overlong forms, surrogates and code
    // points past 0x10FFFF. For example, C0 80 decodes to 0, below the two-byte minimum of 0x80,
    // and throws, while E2 82 AC decodes to 0x20AC and passes.
    static void validateUTF8(std::string_view s) {
        const auto* u = reinterpret_cast<const unsigned char*>(s.data());
        const auto* e = u + s.size();
        while (u != e) {
            if (*u < 0x80) {
                ++u;
                continue;
            }
            int extra;
            std::uint32_t cp;
            if ((*u & 0xE0) == 0xC0) extra = 1, cp = *u & 0x1F;
            else if ((*u & 0xF0) == 0xE0) extra = 2, cp = *u & 0x0F;
            else if ((*u & 0xF8) == 0xF0) extra = 3, cp = *u & 0x07;
            else throw NotVouched{};
            // A lead byte with `extra` continuation bytes needs more than `extra` bytes left,
            // counting itself.
            if (e - u <= extra) throw NotVouched{};
            for (int i = 1; i <= extra; ++i) {
                if ((u[i] & 0xC0) != 0x80) throw NotVouched{};
                cp = (cp << 6) | (u[i] & 0x3F);
            }
            static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
            if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw NotVouched{};
            u += extra + 1;
        }
    }

    // Keys are read in place; one with an entity or a control character is left to the general
    // reader.
    std::string_view key() {
        Tag t = tag();
        if (t.name != "key") throw NotVouched{};
        if (t.kind == TagKind::empty) return {};
        if (t.kind != TagKind::open) throw NotVouched{};
        const char* start = p_;
        while (p_ != end_ && *p_ != '<') {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '&' || (c < 0x20 && c != '\t' && c != '\n')) throw NotVouched{};
            ++p_;
        }
        std::string_view k(start, static_cast<std::size_t>(p_ - start));
        validateUTF8(k);
        expectClose("key");
        return k;
    }

    // ---- values -------------------------------------------------------------------------------

    // The body of <integer>: an optional minus and decimal digits that fit 64 bits.
    std::int64_t integerBody() {
        const char* start = p_;
        const char* stop = std::find(p_, end_, '<');
        std::string_view digits(start, static_cast<std::size_t>(stop - start));
        bool negative = false;
        if (!digits.empty() && digits.front() == '-') {
            negative = true;
            digits.remove_prefix(1);
        }
        if (digits.empty() || digits.size() > 19) throw NotVouched{};
        std::uint64_t magnitude = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') throw NotVouched{};
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        }
        constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (magnitude > max + (negative ? 1 : 0)) throw NotVouched{};
        p_ = stop;
        expectClose("integer");
        if (negative) return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(magnitude);
        return static_cast<std::int64_t>(magnitude);
    }

    // <integer/> is rejected because an integer needs a body.
    std::int64_t integer() {
        Tag t = tag();
        if (t.name != "integer" || t.kind != TagKind::open) throw NotVouched{};
        return integerBody();
    }

    // <string/> gives an empty string.
    std::string string() {
        Tag t = tag();
        if (t.name != "string") throw NotVouched{};
        if (t.kind == TagKind::empty) return {};
        if (t.kind != TagKind::open) throw NotVouched{};
        return text("string");
    }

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

    // A plain decimal real: [-]digits[.digits][e[-|+]digits].
    void realBody() {
        const char* q = p_;
        auto run = [&] {
            const char* s = q;
            while (q != end_ && *q >= '0' && *q <= '9') ++q;
            return q != s;
        };
        if (q != end_ && *q == '-') ++q;
        if (!run()) throw NotVouched{};
        // The comma expression steps over '.' before requiring at least one digit after it.
        if (q != end_ && *q == '.' && (++q, !run())) throw NotVouched{};
        if (q != end_ && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q != end_ && (*q == '-' || *q == '+')) ++q;
            if (!run()) throw NotVouched{};
        }
        p_ = q;
        expectClose("real");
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

    // Changes and Totals may each appear once; every other key is skipped at depth 1.
    void topLevel(Result& result) {
        unsigned seen = 0;
        entries([&](std::string_view k) {
            if (k == "Changes") once(seen, 1), changes(result);
            else if (k == "Totals") once(seen, 2), totals(result);
            else skipValue(1);
        });
    }

    // <dict/> or absent keys leave the size fields as they were in Result.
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

    // Every element must be a dictionary. change is reset each time, so an empty <dict/> reaches
    // build_ as a default Change. Each element either adds one record or adds one to
    // unrecognizedCount, depending on what build_ returns.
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

    // emplace runs before the empty check, so an empty array still leaves differences present,
    // distinguishing it from a change with no Differences key.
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

    // Path is required, so <dict/> or a dictionary without Path throws; Size is optional.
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

    // Cursor and end of the input; build_ is held by reference and is called once per Changes
    // element.
    const char* p_;
    const char* end_;
    const RecordBuilder& build_;
};

}  // namespace

// Only NotVouched is caught; anything else thrown, including by build, propagates. A partly built
// Result is discarded whenever the input is not vouched for.
std::optional<Result> readCompareXML(std::string_view xml, const RecordBuilder& build) {
    try {
        return Reader(xml, build).read();
    } catch (const NotVouched&) {
        return std::nullopt;
    }
}

}  // namespace kestrix::TMUtilCompare
