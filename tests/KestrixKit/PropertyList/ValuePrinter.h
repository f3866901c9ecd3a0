// Readable property-list values in test failure messages.
#pragma once

#include <iomanip>
#include <ostream>

#include "KestrixKit/PropertyList/Value.h"

namespace kestrix::PropertyList {

// Googletest finds this overload by argument-dependent lookup, because it sits in Value's
// namespace, and calls it whenever an assertion prints a Value. Arrays and dictionaries recurse
// into their members through the same function.
inline void PrintTo(const Value& value, std::ostream* os) {
    switch (value.type()) {
        case Value::Type::boolean: *os << (*value.asBoolean() ? "true" : "false"); break;
        case Value::Type::integer: *os << *value.asInteger(); break;
        // Seventeen significant digits are enough for a double to read back exactly, and the
        // trailing "r" tells a real such as 2 apart from the integer 2.
        case Value::Type::real: *os << std::setprecision(17) << *value.asReal() << "r"; break;
        case Value::Type::text: *os << std::quoted(*value.asText()); break;
        case Value::Type::date:
            *os << "date(" << std::setprecision(17) << referenceSeconds(*value.asDate()) << ")";
            break;
        case Value::Type::data: *os << "data(" << value.asData()->size() << " bytes)"; break;
        case Value::Type::array: {
            *os << "(";
            // The separator is empty before the first member, so no comma leads the list.
            const char* separator = "";
            for (const Value& member : *value.asArray()) {
                *os << separator;
                PrintTo(member, os);
                separator = ", ";
            }
            *os << ")";
            break;
        }
        case Value::Type::dictionary: {
            *os << "{";
            // Every entry, the last one included, ends in "; ", so a single entry prints as {"a" =
            // 1; }.
            for (const auto& [key, member] : *value.asDictionary()) {
                *os << std::quoted(key) << " = ";
                PrintTo(member, os);
                *os << "; ";
            }
            *os << "}";
            break;
        }
    }
}

}  // namespace kestrix::PropertyList
