// XML and binary property lists through libplist 2.2 (readXML, readBinary, writeXML, writeBinary).
// Reading tries the direct readers first; what they do not vouch for comes here.
//
// What libplist 2.2 needs around it:
// - Lengths are uint32_t: inputs of 4 GiB or more are refused before they reach it.
// - Its parsers have depth and cost limits of their own; LibplistGuard checks the bytes first.
// - Its tree is walked here with an explicit stack, never recursively, and refused beyond
//   kMaxNestingDepth; trees it builds are then shallow enough for its recursive free and writers.
// - Integers are PLIST_UINT holding the two's-complement bits of the signed value (what both of
//   its parsers store for negative numbers), so they are read back as int64_t. A value above
//   INT64_MAX written as unsigned cannot be told apart through its API and reads as negative.
// - Dates are stored as a double, but plist_get_date_val() hands out int32 seconds (wrong outside
//   1933–2069) and truncated microseconds, and plist_new_date() takes the same. Dates therefore go
//   in and out through a one-object binary property list, which carries the exact double.
// - It formats and parses reals with the C library, which follows the thread's locale (a
//   German locale reads "0.25" as 0): every call runs under the "C" locale.
#include <plist/plist.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/PropertyList/DirectBinaryReader.h"
#include "KestrixKit/PropertyList/DirectXMLReader.h"
#include "KestrixKit/PropertyList/LibplistCodec.h"
#include "KestrixKit/PropertyList/LibplistGuard.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "KestrixKit/Text/Utf8.h"

namespace kestrix::PropertyList {
namespace {

const char* const kNotXML = "The data isn\xE2\x80\x99t a valid XML property list.";
const char* const kNotBinary = "The data isn\xE2\x80\x99t a valid binary property list.";
const char* const kTooLargeToRead = "The property list is too large to read (4 GiB or more).";
const char* const kTooLargeToWrite = "The property list is too large to write (4 GiB or more).";

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};

class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() {
        if (previous_ != nullptr) uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    static locale_t cLocale() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
        return c;
    }
    locale_t previous_;
};

void checkReadable(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) throw PropertyListError(kTooLargeToRead);
}

// ---------------------------------------------------------------------------------------------
// Dates

// The date's exact value, from the one-object binary property list libplist writes for it.
Date exactDate(plist_t node) {
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &raw, &length);
    std::unique_ptr<char, MallocFree> hold(raw);
    if (raw == nullptr) throw std::bad_alloc();
    const std::optional<Value> value = readBinaryDirect(std::string_view(raw, length));
    if (!value || !value->asDate()) throw PropertyListError(kNotBinary);
    return *value->asDate();
}

plist_t newDateNode(double seconds) {
    unsigned char envelope[50] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
    std::uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    for (int i = 0; i < 8; ++i) envelope[9 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    envelope[17] = 8;   // offset table: the one object starts at byte 8
    envelope[24] = 1;   // offset size
    envelope[25] = 1;   // reference size
    envelope[33] = 1;   // one object; the root is object 0
    envelope[49] = 17;  // the offset table's position
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(envelope), sizeof envelope, &node);
    if (node == nullptr) throw std::bad_alloc();
    return node;
}

// ---------------------------------------------------------------------------------------------
// libplist tree -> Value

enum class DateReading {
    Exact,              // binary: any double
    WholeSecondsFirst,  // XML: whole seconds, exact through the getter inside its int32 range
};

Value scalarValue(plist_t node, DateReading dates, const char* malformed) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return Value(static_cast<std::int64_t>(u));
        }
        case PLIST_UID: {
            std::uint64_t u = 0;
            plist_get_uid_val(node, &u);
            return Value(static_cast<std::int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return Value(text == nullptr ? std::string() : std::string(text, length));
        }
        case PLIST_DATE: {
            if (dates == DateReading::WholeSecondsFirst) {
                std::int32_t sec = 0;
                std::int32_t usec = 0;
                plist_get_date_val(node, &sec, &usec);
                if (sec != std::numeric_limits<std::int32_t>::min() && usec == 0)
                    return Value(fromReferenceSeconds(static_cast<double>(sec)));
            }
            return Value(exactDate(node));
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
            return Value(bytes == nullptr ? Data() : Data(bytes, bytes + length));
        }
        case PLIST_KEY:
            throw PropertyListError("The property list has a dictionary key outside a dictionary.");
        default:
            throw PropertyListError(malformed);
    }
}

Value toValue(plist_t root, DateReading dates, const char* malformed) {
    struct Frame {
        plist_t node = nullptr;
        bool isDictionary = false;
        std::unique_ptr<void, MallocFree> iterator;
        Array array;
        Dictionary dictionary;
        std::string key;  // the key of the member being read
    };
    std::vector<Frame> stack;

    auto open = [&](plist_t node) {
        const plist_type type = plist_get_node_type(node);
        if (type != PLIST_ARRAY && type != PLIST_DICT) return false;
        if (stack.size() >= static_cast<std::size_t>(kMaxNestingDepth))
            throw PropertyListError(LibplistGuard::tooDeepMessage());
        Frame frame;
        frame.node = node;
        frame.isDictionary = type == PLIST_DICT;
        void* iterator = nullptr;
        if (frame.isDictionary) plist_dict_new_iter(node, &iterator);
        else plist_array_new_iter(node, &iterator);
        if (iterator == nullptr) throw std::bad_alloc();
        frame.iterator.reset(iterator);
        stack.push_back(std::move(frame));
        return true;
    };
    auto add = [](Frame& frame, Value member) {
        if (frame.isDictionary) frame.dictionary.insert_or_assign(std::move(frame.key), std::move(member));
        else frame.array.push_back(std::move(member));
    };

    if (!open(root)) return scalarValue(root, dates, malformed);
    for (;;) {
        Frame& top = stack.back();
        plist_t child = nullptr;
        if (top.isDictionary) {
            char* rawKey = nullptr;
            plist_dict_next_item(top.node, top.iterator.get(), &rawKey, &child);
            std::unique_ptr<char, MallocFree> key(rawKey);
            if (child != nullptr) {
                if (!key) throw PropertyListError(malformed);
                top.key.assign(key.get());
            }
        } else {
            plist_array_next_item(top.node, top.iterator.get(), &child);
        }
        if (child != nullptr) {
            if (!open(child)) add(stack.back(), scalarValue(child, dates, malformed));
            continue;
        }
        Value done = top.isDictionary ? Value(std::move(top.dictionary)) : Value(std::move(top.array));
        stack.pop_back();
        if (stack.empty()) return done;
        add(stack.back(), std::move(done));
    }
}

// ---------------------------------------------------------------------------------------------
// Value -> libplist tree

class TreeBuilder {
public:
    enum class Target { XML, Binary };
    explicit TreeBuilder(Target target) : target_(target) {}

    PlistPtr build(const Value& root) {
        if (!isContainer(root)) {
            PlistPtr node(scalarNode(root));
            return node;
        }
        struct Frame {
            const Value* value;
            plist_t node;
            std::size_t index = 0;
            Dictionary::const_iterator member;
        };
        PlistPtr tree(containerNode(root));
        std::vector<Frame> stack;
        stack.push_back(Frame{&root, tree.get(), 0, dictionaryBegin(root)});
        while (!stack.empty()) {
            Frame& top = stack.back();
            const Value* child = nullptr;
            const std::string* key = nullptr;
            if (const Array* array = top.value->asArray()) {
                if (top.index == array->size()) {
                    stack.pop_back();
                    continue;
                }
                child = &(*array)[top.index++];
            } else {
                if (top.member == top.value->asDictionary()->end()) {
                    stack.pop_back();
                    continue;
                }
                key = &top.member->first;
                child = &top.member->second;
                ++top.member;
                checkText(*key);
            }
            const bool nested = isContainer(*child);
            if (nested && stack.size() >= static_cast<std::size_t>(kMaxNestingDepth))
                throw PropertyListError(LibplistGuard::tooDeepMessage());
            account(stack.size(), key ? key->size() : 0, 0);
            plist_t node = nested ? containerNode(*child) : scalarNode(*child);
            if (key != nullptr) plist_dict_set_item(top.node, key->c_str(), node);
            else plist_array_append_item(top.node, node);
            if (nested) stack.push_back(Frame{child, node, 0, dictionaryBegin(*child)});
        }
        return tree;
    }

private:
    Target target_;
    std::uint64_t estimate_ = 0;  // an upper bound of the output's size, give or take

    static bool isContainer(const Value& value) {
        return value.type() == Value::Type::array || value.type() == Value::Type::dictionary;
    }
    static Dictionary::const_iterator dictionaryBegin(const Value& value) {
        const Dictionary* dictionary = value.asDictionary();
        return dictionary ? dictionary->begin() : Dictionary::const_iterator{};
    }
    static plist_t containerNode(const Value& value) {
        return value.type() == Value::Type::array ? plist_new_array() : plist_new_dict();
    }

    // libplist copies text with strdup(), so a NUL would cut it short, and its binary writer
    // garbles byte sequences that are not UTF-8; both without a word.
    static void checkText(const std::string& text) {
        if (text.find('\0') != std::string::npos)
            throw PropertyListError("Text containing a NUL character can\xE2\x80\x99t be written to a property list.");
        if (!Utf8::isValid(text))
            throw PropertyListError("Text that isn\xE2\x80\x99t valid UTF-8 can\xE2\x80\x99t be written to a property list.");
    }

    void account(std::size_t depth, std::size_t textBytes, std::size_t dataBytes) {
        // Markup and indentation per node, escaped or UTF-16 text, base64 or raw data.
        estimate_ += 64 + depth + textBytes * (target_ == Target::XML ? 5 : 2) +
                     dataBytes * (target_ == Target::XML ? 2 : 1);
        if (estimate_ > std::numeric_limits<std::uint32_t>::max()) throw PropertyListError(kTooLargeToWrite);
    }

    plist_t scalarNode(const Value& value) {
        switch (value.type()) {
            case Value::Type::boolean: return plist_new_bool(*value.asBoolean() ? 1 : 0);
            case Value::Type::integer: return plist_new_uint(static_cast<std::uint64_t>(*value.asInteger()));
            case Value::Type::real: return plist_new_real(*value.asReal());
            case Value::Type::text: {
                const std::string& text = *value.asText();
                checkText(text);
                account(0, text.size(), 0);
                return plist_new_string(text.c_str());
            }
            case Value::Type::date: {
                double seconds = referenceSeconds(*value.asDate());
                // XML dates have whole seconds; libplist would cut toward zero, a clock shows the floor.
                if (target_ == Target::XML) seconds = std::floor(seconds);
                return newDateNode(seconds);
            }
            case Value::Type::data: {
                static const char kNothing = 0;
                const Data& data = *value.asData();
                account(0, 0, data.size());
                return plist_new_data(data.empty() ? &kNothing : reinterpret_cast<const char*>(data.data()),
                                      data.size());
            }
            case Value::Type::array:
            case Value::Type::dictionary: break;
        }
        return containerNode(value);
    }
};

std::string takeOutput(char* raw, std::uint32_t length, void (*release)(char*)) {
    if (raw == nullptr) throw PropertyListError(kTooLargeToWrite);
    std::string out(raw, length);
    release(raw);
    return out;
}

}  // namespace

Value readXML(std::string_view bytes) {
    checkReadable(bytes);
    if (std::optional<Value> value = readXMLDirect(bytes)) return std::move(*value);
    return readXMLWithLibplist(bytes);
}

Value readXMLWithLibplist(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    checkReadable(bytes);
    const std::optional<std::string> prepared = LibplistGuard::prepareXML(bytes);
    const std::string_view input = prepared ? std::string_view(*prepared) : bytes;
    checkReadable(input);
    PlistPtr tree;
    {
        CLocaleScope locale;
        plist_t raw = nullptr;
        plist_from_xml(input.data(), static_cast<std::uint32_t>(input.size()), &raw);
        tree.reset(raw);
    }
    if (!tree) throw PropertyListError(kNotXML);
    return toValue(tree.get(), DateReading::WholeSecondsFirst, kNotXML);
}

Value readBinary(std::string_view bytes) {
    checkReadable(bytes);
    if (std::optional<Value> value = readBinaryDirect(bytes)) return std::move(*value);
    return readBinaryWithLibplist(bytes);
}

Value readBinaryWithLibplist(std::string_view bytes) {
    checkReadable(bytes);
    LibplistGuard::checkBinary(bytes);
    plist_t raw = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    PlistPtr tree(raw);
    if (!tree) throw PropertyListError(kNotBinary);
    return toValue(tree.get(), DateReading::Exact, kNotBinary);
}

std::string writeXML(const Value& value) {
    PlistPtr tree = TreeBuilder(TreeBuilder::Target::XML).build(value);
    CLocaleScope locale;
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(tree.get(), &raw, &length);
    return takeOutput(raw, length, plist_to_xml_free);
}

std::string writeBinary(const Value& value) {
    PlistPtr tree = TreeBuilder(TreeBuilder::Target::Binary).build(value);
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(tree.get(), &raw, &length);
    return takeOutput(raw, length, plist_to_bin_free);
}

}  // namespace kestrix::PropertyList
