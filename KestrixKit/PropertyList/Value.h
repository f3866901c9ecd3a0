// One value type for every property-list format (XML, binary, old-style text).
//
// A Value is a boolean, a signed 64-bit integer, a real, text, a date, data, an array or a
// dictionary. Dictionaries keep their keys sorted; property lists give key order no meaning.
// Dates are system_clock time points; property lists count seconds from 2001-01-01 UTC, and the
// conversion lives in referenceSeconds()/fromReferenceSeconds() only.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrix::PropertyList {

using Date = std::chrono::system_clock::time_point;
using Data = std::vector<std::uint8_t>;
class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

// Seconds between the Unix epoch and the property-list reference date 2001-01-01T00:00:00Z.
inline constexpr std::int64_t kReferenceDateUnixSeconds = 978307200;
double referenceSeconds(Date date);
Date fromReferenceSeconds(double seconds);

class Value {
public:
    enum class Type { boolean, integer, real, text, date, data, array, dictionary };

    Value() : storage_(Dictionary{}) {}
    Value(bool b) : storage_(b) {}
    Value(int i) : storage_(std::int64_t{i}) {}
    Value(std::int64_t i) : storage_(i) {}
    Value(double d) : storage_(d) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(std::string_view s) : storage_(std::string(s)) {}
    Value(PropertyList::Date d) : storage_(d) {}
    Value(PropertyList::Data d) : storage_(std::move(d)) {}
    Value(PropertyList::Array a) : storage_(std::move(a)) {}
    Value(PropertyList::Dictionary d) : storage_(std::move(d)) {}

    Type type() const { return static_cast<Type>(storage_.index()); }

    // Typed access: a pointer to the held value when it has that type, otherwise nullptr.
    const bool* asBoolean() const { return std::get_if<bool>(&storage_); }
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&storage_); }
    const double* asReal() const { return std::get_if<double>(&storage_); }
    const std::string* asText() const { return std::get_if<std::string>(&storage_); }
    const PropertyList::Date* asDate() const { return std::get_if<PropertyList::Date>(&storage_); }
    const PropertyList::Data* asData() const { return std::get_if<PropertyList::Data>(&storage_); }
    const PropertyList::Array* asArray() const { return std::get_if<PropertyList::Array>(&storage_); }
    const PropertyList::Dictionary* asDictionary() const {
        return std::get_if<PropertyList::Dictionary>(&storage_);
    }
    PropertyList::Array* asArray() { return std::get_if<PropertyList::Array>(&storage_); }
    PropertyList::Dictionary* asDictionary() { return std::get_if<PropertyList::Dictionary>(&storage_); }

    bool isNumber() const { return type() == Type::integer || type() == Type::real; }
    const Value* find(std::string_view key) const;  // dictionary member, or nullptr

    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<bool, std::int64_t, double, std::string, PropertyList::Date, PropertyList::Data,
                 PropertyList::Array, PropertyList::Dictionary>
        storage_;
};

const char* typeName(Value::Type type);

}  // namespace kestrix::PropertyList
