#include "KestrixKit/PropertyList/Value.h"

#include <cmath>

namespace kestrix::PropertyList {

double referenceSeconds(Date date) {
    using namespace std::chrono;
    // Whole seconds and the fraction apart: as one double, the clock's count since 1970 would lose
    // microseconds on dates far from it (2199 came back a microsecond late).
    const auto sinceUnix = date.time_since_epoch();
    const auto whole = floor<seconds>(sinceUnix);
    const double fraction = duration<double>(sinceUnix - whole).count();
    return static_cast<double>(whole.count() - kReferenceDateUnixSeconds) + fraction;
}

Date fromReferenceSeconds(double seconds) {
    using namespace std::chrono;
    // Clamp far-out values so a hostile date cannot overflow the clock's representation: with a
    // nanosecond clock that is about 1677–2262; never more than int64 microseconds hold.
    constexpr double clockLimit =
        static_cast<double>(duration_cast<std::chrono::seconds>(system_clock::duration::max()).count() - 1);
    constexpr double unixLimit = clockLimit < 9.0e12 ? clockLimit : 9.0e12;
    constexpr double reference = static_cast<double>(kReferenceDateUnixSeconds);
    if (!std::isfinite(seconds)) seconds = 0;
    if (seconds > unixLimit - reference) seconds = unixLimit - reference;
    if (seconds < -unixLimit - reference) seconds = -unixLimit - reference;
    const auto micros = static_cast<std::int64_t>(std::llround(seconds * 1e6)) + kReferenceDateUnixSeconds * 1'000'000;
    return Date(duration_cast<system_clock::duration>(microseconds(micros)));
}

const Value* Value::find(std::string_view key) const {
    const auto* dict = asDictionary();
    if (!dict) return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

const char* typeName(Value::Type type) {
    switch (type) {
        case Value::Type::boolean: return "boolean";
        case Value::Type::integer: return "integer";
        case Value::Type::real: return "real";
        case Value::Type::text: return "text";
        case Value::Type::date: return "date";
        case Value::Type::data: return "data";
        case Value::Type::array: return "array";
        case Value::Type::dictionary: return "dictionary";
    }
    return "unknown";
}

}  // namespace kestrix::PropertyList
