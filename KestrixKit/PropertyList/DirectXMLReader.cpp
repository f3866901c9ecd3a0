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
    Value value(int depth) {
        const Tag t = tag();
        if (t.kind == TagKind::close) throw NotVouched{};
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
        throw NotVouched{};  // data, open booleans, anything else: left to libplist
    }

    Value dictionary(int depth) {
        if (depth > kDirectMaxDepth) throw NotVouched{};
        Dictionary out;
        while (true) {
            skipMisc();
            if (startsWith("</")) break;
            std::string k(key());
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

    // Exactly "yyyy-MM-ddTHH:mm:ssZ" naming a real calendar date and time of day; libplist reads
    // anything else in its own lenient ways.
    Date dateBody() {
        constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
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
        if (number(0, 4) < 1000 || !day.ok() || h > 23 || m > 59 || s > 59) throw NotVouched{};
        p_ += shape.size();
        expectClose("date");
        const std::int64_t unixSeconds =
            std::int64_t{sys_days{day}.time_since_epoch().count()} * 86400 + h * 3600 + m * 60 + s;
        return fromReferenceSeconds(static_cast<double>(unixSeconds - kReferenceDateUnixSeconds));
    }
};

}  // namespace

std::optional<Value> readXMLDirect(std::string_view bytes) {
    try {
        return Reader(bytes).read();
    } catch (const XMLScanner::NotVouched&) {
        return std::nullopt;
    }
}

}  // namespace kestrix::PropertyList
