/*
 * Parses an XML property list straight into a Value by recursive descent on top of the private
 * XMLScanner base, which supplies tags, text and the document frame. read opens the document,
 * reads one root value and closes the document, in that order. value dispatches on each tag name
 * to dictionary, array or a body reader. Any construct outside the accepted subset throws
 * NotVouched, which readXMLDirect turns into an empty optional so that the caller can fall back.
 */
#include "KestrixKit/PropertyList/DirectXMLReader.h"

#include <chrono>
#include <cstdint>

#include "KestrixKit/PropertyList/XMLScanner.h"

namespace kestrix::PropertyList {
namespace {

class Reader : private XMLScanner {
public:
    using XMLScanner::XMLScanner;

    Value read() {
        openDocument();
        Value root = value(0);
        closeDocument();
        return root;
    }

private:
    // depth counts enclosing containers: dictionary and array receive depth + 1 and pass their own
    // depth on to their children.
    Value value(int depth) {
        const Tag t = tag();
        if (t.kind == TagKind::close) throw NotVouched{};
        // Self-closing dict, array and string tags give empty values; true and false are accepted
        // only in the self-closing form.
        const bool empty = t.kind == TagKind::empty;
        if (t.name == "dict") return empty ? Value(Dictionary{}) : dictionary(depth + 1);
        if (t.name == "array") return empty ? Value(Array{}) : array(depth + 1);
        if (t.name == "string") return empty ? Value(std::string()) : Value(text("string"));
        if (empty) {
            if (t.name == "true") return Value(true);
            if (t.name == "false") return Value(false);
            throw NotVouched{};
        }
        if (t.name == "integer") return Value(integerBody());
        if (t.name == "real") return Value(realBody());
        if (t.name == "date") return Value(dateBody());
        if (t.name == "data") return Value(dataBody());
        throw NotVouched{};  // open booleans, anything else: left to libplist
    }

    Value dictionary(int depth) {
        // The root container arrives at depth 1, so at most kDirectMaxDepth containers nest.
        if (depth > kDirectMaxDepth) throw NotVouched{};
        Dictionary out;
        while (true) {
            skipMisc();
            // Any closing tag ends the loop, and expectClose then requires it to close dict.
            if (startsWith("</")) break;
            // libplist refuses <key/>, though it reads <key></key>.
            const Tag t = tag();
            if (t.name != "key" || t.kind != TagKind::open) throw NotVouched{};
            std::string k = text("key");
            skipMisc();
            // A repeated key keeps its last value, as the tree libplist builds does when read.
            out.insert_or_assign(std::move(k), value(depth));
        }
        expectClose("dict");
        return Value(std::move(out));
    }

    Value array(int depth) {
        if (depth > kDirectMaxDepth) throw NotVouched{};
        Array out;
        while (true) {
            skipMisc();
            if (startsWith("</")) break;
            out.push_back(value(depth));
        }
        expectClose("array");
        return Value(std::move(out));
    }

    // Base64 in whole groups of four, padded only at the end, with spaces, tabs and line feeds
    // anywhere; libplist quietly drops or guesses at anything else.
    Data dataBody() {
        Data out;
        std::uint32_t group = 0;
        int inGroup = 0;
        int padding = 0;
        // Reads up to the next '<'. Each group of four digits packs 24 bits into group, emitted as
        // three bytes less one per '='. Example: TWE= gives digits 19, 22 and 4 with padding 1, so
        // the bytes 0x4D 0x61 are kept.
        for (; p_ != end_ && *p_ != '<'; ++p_) {
            const char c = *p_;
            if (c == ' ' || c == '\t' || c == '\n') continue;
            int digit = -1;
            if (c >= 'A' && c <= 'Z') digit = c - 'A';
            else if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
            else if (c >= '0' && c <= '9') digit = c - '0' + 52;
            else if (c == '+') digit = 62;
            else if (c == '/') digit = 63;
            else if (c == '=' && inGroup >= 2) digit = 0, ++padding;
            // '=' is accepted only as the third or fourth digit of a group, and once one is seen
            // only another '=' may follow, so TW=E is refused.
            if (digit < 0 || (padding > 0 && c != '=')) throw NotVouched{};
            group = group << 6 | static_cast<std::uint32_t>(digit);
            if (++inGroup < 4) continue;
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
            if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            inGroup = 0;
            if (padding > 0) {  // only white space may follow
                // The increment is done here because break skips the loop's own.
                ++p_;
                break;
            }
        }
        for (; p_ != end_ && *p_ != '<'; ++p_) {
            if (*p_ != ' ' && *p_ != '\t' && *p_ != '\n') throw NotVouched{};
        }
        // A trailing partial group, such as three digits without '=', is refused.
        if (inGroup != 0) throw NotVouched{};
        expectClose("data");
        return out;
    }

    // Exactly "yyyy-MM-ddTHH:mm:ssZ" naming a real calendar date and time of day; libplist reads
    // anything else in its own lenient ways.
    Date dateBody() {
        constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
        // The shape is checked by position: a 'd' needs a digit, and every other character must
        // match exactly.
        if (static_cast<std::size_t>(end_ - p_) < shape.size()) throw NotVouched{};
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const char c = p_[i];
            if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) throw NotVouched{};
        }
        auto number = [&](std::size_t at, std::size_t digits) {
            int n = 0;
            for (std::size_t i = 0; i < digits; ++i) n = n * 10 + (p_[at + i] - '0');
            return n;
        };
        using namespace std::chrono;
        const year_month_day day{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                                 std::chrono::day{static_cast<unsigned>(number(8, 2))}};
        const int h = number(11, 2);
        const int m = number(14, 2);
        const int s = number(17, 2);
        // day.ok() refuses impossible calendar days, such as the 31st of a 30-day month; years
        // below 1000 are refused outright.
        if (number(0, 4) < 1000 || !day.ok() || h > 23 || m > 59 || s > 59) throw NotVouched{};
        p_ += shape.size();
        expectClose("date");
        // sys_days counts days since the Unix epoch. Example: one day plus one second gives
        // 86,401, which is then shifted to the reference epoch.
        const std::int64_t unixSeconds =
            std::int64_t{sys_days{day}.time_since_epoch().count()} * 86400 + h * 3600 + m * 60 + s;
        return fromReferenceSeconds(static_cast<double>(unixSeconds - kReferenceDateUnixSeconds));
    }
};

}  // namespace

// Only XMLScanner::NotVouched is caught; any other exception propagates.
std::optional<Value> readXMLDirect(std::string_view bytes) {
    try {
        return Reader(bytes).read();
    } catch (const XMLScanner::NotVouched&) {
        return std::nullopt;
    }
}

}  // namespace kestrix::PropertyList
