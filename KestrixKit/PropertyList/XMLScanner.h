// The lexical layer of the direct XML readers (the general one in DirectXMLReader.h and the
// backup tool's compare output reader): tags without attributes, text with the five named
// entities, keys, plain integers and reals, and the prolog around a document.
//
// Every method either reads what it fully understands, exactly as libplist 2.2 would read it, or
// throws NotVouched; the caller then hands the whole document to the general reader.
#pragma once

#include <fast_float/fast_float.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "KestrixKit/Text/Utf8.h"

namespace kestrix::PropertyList {

class XMLScanner {
public:
    // Thrown when the input is not something the direct readers vouch for.
    struct NotVouched {};

    enum class TagKind { open, close, empty };
    struct Tag {
        std::string_view name;
        TagKind kind;
    };

    explicit XMLScanner(std::string_view xml) : p_(xml.data()), end_(xml.data() + xml.size()) {}

    // Up to the root value: byte-order mark, prolog and the opening plist tag.
    void openDocument() {
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        prolog();
        if (plistTag().kind != TagKind::open) throw NotVouched{};
        skipMisc();
    }

    // After the root value: the closing plist tag and nothing but white space and comments.
    void closeDocument() {
        skipMisc();
        const Tag close = tag();
        if (close.kind != TagKind::close || close.name != "plist") throw NotVouched{};
        skipMisc();
        if (p_ != end_) throw NotVouched{};
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    bool startsWith(std::string_view s) const {
        return static_cast<std::size_t>(end_ - p_) >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0;
    }

    void skipSpace() {
        while (p_ != end_ && isSpace(*p_)) ++p_;
    }

    void skipPast(std::string_view terminator) {
        const char* found = std::search(p_, end_, terminator.begin(), terminator.end());
        if (found == end_) throw NotVouched{};
        p_ = found + terminator.size();
    }

    // White space and comments between elements.
    void skipMisc() {
        while (true) {
            skipSpace();
            if (!startsWith("<!--")) return;
            p_ += 4;
            skipPast("-->");
        }
    }

    // An optional XML declaration and document type, with comments and white space around them.
    void prolog() {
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

    bool requireSpace() {
        const char* before = p_;
        skipSpace();
        return p_ != before;
    }

    std::string_view name() {
        const char* start = p_;
        while (p_ != end_ && ((*p_ >= 'a' && *p_ <= 'z') || (*p_ >= 'A' && *p_ <= 'Z'))) ++p_;
        if (p_ == start) throw NotVouched{};
        return {start, static_cast<std::size_t>(p_ - start)};
    }

    // "…" or '…' without markup inside.
    std::string_view quoted() {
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

    static void validateUTF8(std::string_view s) {
        if (!Utf8::isValid(s)) throw NotVouched{};
    }

    // Keys are read in place; one with an entity or a control character is left to the general
    // reader.
    std::string_view key() {
        Tag t = tag();
        // libplist refuses <key/>, though it reads <key></key>.
        if (t.name != "key" || t.kind != TagKind::open) throw NotVouched{};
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
        // libplist reads the digits with strtoull(…, 0): a leading zero makes them octal.
        if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits.front() == '0')) throw NotVouched{};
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

    std::int64_t integer() {
        Tag t = tag();
        if (t.name != "integer" || t.kind != TagKind::open) throw NotVouched{};
        return integerBody();
    }

    std::string string() {
        Tag t = tag();
        if (t.name != "string") throw NotVouched{};
        if (t.kind == TagKind::empty) return {};
        if (t.kind != TagKind::open) throw NotVouched{};
        return text("string");
    }

    // A plain decimal real: [-]digits[.digits][e[-|+]digits], read as the C library reads it.
    double realBody() {
        const char* q = p_;
        auto run = [&] {
            const char* s = q;
            while (q != end_ && *q >= '0' && *q <= '9') ++q;
            return q != s;
        };
        if (q != end_ && *q == '-') ++q;
        if (!run()) throw NotVouched{};
        if (q != end_ && *q == '.' && (++q, !run())) throw NotVouched{};
        if (q != end_ && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q != end_ && (*q == '-' || *q == '+')) ++q;
            if (!run()) throw NotVouched{};
        }
        // fast_float rather than std::from_chars: the C++ library of current macOS toolchains has no
        // floating-point from_chars. A value past the range of a double (an infinity, or zero from
        // digits that were not all zeros) is left to the general reader.
        double value = 0;
        const auto [stop, error] = fast_float::from_chars(p_, q, value);
        if (error != std::errc() || stop != q || !std::isfinite(value)) throw NotVouched{};
        const char* mantissaEnd = std::find_if(p_, q, [](char c) { return c == 'e' || c == 'E'; });
        if (value == 0 && std::any_of(p_, mantissaEnd, [](char c) { return c >= '1' && c <= '9'; })) throw NotVouched{};
        p_ = q;
        expectClose("real");
        return value;
    }

protected:
    const char* p_;
    const char* end_;
};

}  // namespace kestrix::PropertyList
