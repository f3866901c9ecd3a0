/*
 * Decodes a binary property list straight into a Value, or declines it by throwing NotVouched,
 * which readBinaryDirect turns into an empty optional. Reader reads the trailer first, then walks
 * containers from the root with an explicit stack of Frames rather than by recursion. open pushes
 * arrays and dictionaries, scalar and text decode leaves, and add hands each finished member to
 * its parent. The state they share is the trailer layout, a byte budget for copied text and data,
 * and a per-object flag that lets each container be entered at most once.
 */
#include "KestrixKit/PropertyList/DirectBinaryReader.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KestrixKit/PropertyList/BinaryLayout.h"
#include "KestrixKit/Text/Utf8.h"

namespace kestrix::PropertyList {
namespace {

// Thrown inside the reader when the input is not something it vouches for.
struct NotVouched {};

// Reinterprets the eight big-endian bytes at `p` as a double by copying the bits; reals and dates
// both use it.
double bigEndianDouble(const unsigned char* p) {
    const std::uint64_t bits = bigEndian(p, 8);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

class Reader {
public:
    explicit Reader(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), length_(bytes.size()) {}

    // The trailer must be read first: offset, open and scalar all rely on layout_, and entered_ is
    // sized from its object count.
    Value read() {
        trailer();
        entered_.assign(layout_.objects, false);
        // Text and data copied out may not grow far beyond the file: a string referenced from
        // every slot of a large array is left to the guarded path, which refuses it.
        budget_ = length_ * 16 + (std::uint64_t{1} << 20);
        // With the budget set above, a 1,000-byte file may copy out at most 16,000 + 1,048,576
        // bytes of text and data before spend refuses. The walk starts at the root index taken
        // from the trailer.
        return object(layout_.root);
    }

private:
    // A container being filled: where its references start, its members and how many are read.
    // A dictionary's references are all its keys, then all its values.
    struct Frame {
        // Byte position of the first reference. For a dictionary of n members, keys are references
        // 0 to n-1 and values are n to 2n-1.
        std::uint64_t refs = 0;
        std::uint64_t members = 0;
        // Count of members already added; the frame is complete when it equals members.
        std::uint64_t next = 0;
        bool isDictionary = false;
        // Only one of array and dictionary is filled, chosen by isDictionary.
        Array array;
        Dictionary dictionary;
    };

    const unsigned char* data_;
    std::uint64_t length_;
    BinaryTrailer layout_;
    std::uint64_t budget_ = 0;
    // Indexed by object number. Only containers set their flag, so scalars may still be referenced
    // many times and are limited by budget_ instead.
    std::vector<bool> entered_;

    void trailer() {
        const std::optional<BinaryTrailer> t =
            BinaryTrailer::read(std::string_view(reinterpret_cast<const char*>(data_), length_));
        // Widths above eight are refused, so bigEndian never drops leading bytes of an offset or a
        // reference.
        if (!t || t->offsetSize > 8 || t->refSize > 8) throw NotVouched{};
        layout_ = *t;
    }

    std::uint64_t offset(std::uint64_t index) const {
        if (index >= layout_.objects) throw NotVouched{};
        // BinaryTrailer::read ensured that objects * offsetSize bytes fit between table and the
        // trailer, so this read stays in bounds for any index below objects.
        const std::uint64_t at = bigEndian(data_ + layout_.table + index * layout_.offsetSize, layout_.offsetSize);
        // An object must start after the header and before the offset table; every payload length
        // check below is measured against table.
        if (at < BinaryTrailer::kHeaderSize || at >= layout_.table) throw NotVouched{};
        return at;
    }

    // The payload size of the object at `at` (its low nibble, or an integer object after it) and
    // where the payload starts.
    std::uint64_t countedSize(std::uint64_t& at) const {
        // Example: 0x5F 0x10 0x14 is an ASCII string whose size nibble 0xF defers to the following
        // one-byte integer, giving 20, with the payload starting three bytes on.
        std::uint64_t size = data_[at] & 0x0Fu;
        ++at;
        if (size != 0x0F) return size;
        // The extended size must be an integer marker of 1, 2, 4 or 8 bytes (nibble 0 to 3) lying
        // before the offset table.
        if (at >= layout_.table || (data_[at] & 0xF0u) != 0x10 || (data_[at] & 0x0Fu) > 3) throw NotVouched{};
        const std::uint64_t fieldSize = std::uint64_t{1} << (data_[at] & 0x0Fu);
        ++at;
        // Compared against the remaining room rather than at + fieldSize, so the test cannot
        // overflow.
        if (fieldSize > layout_.table - at) throw NotVouched{};
        size = bigEndian(data_ + at, fieldSize);
        at += fieldSize;
        return size;
    }

    void spend(std::uint64_t bytes) {
        // Subtracting only after the check keeps budget_ from wrapping below zero.
        if (bytes > budget_) throw NotVouched{};
        budget_ -= bytes;
    }

    std::uint64_t reference(const Frame& frame, std::uint64_t k) const {
        // Not bounds-checked here: open already checked that all of the frame's references lie
        // before the offset table.
        return bigEndian(data_ + frame.refs + k * layout_.refSize, layout_.refSize);
    }

    // Opens the container at `index` as a frame, or returns false for any other object.
    bool open(std::uint64_t index, std::vector<Frame>& stack) {
        std::uint64_t at = offset(index);
        const unsigned type = data_[at] & 0xF0u;
        if (type != 0xA0 && type != 0xD0) return false;
        if (entered_[index]) throw NotVouched{};  // shared or self-containing
        entered_[index] = true;
        // Depth is the number of open frames, so at most kDirectMaxDepth containers nest.
        if (stack.size() >= static_cast<std::size_t>(kDirectMaxDepth)) throw NotVouched{};
        const std::uint64_t size = countedSize(at);
        const std::uint64_t refs = type == 0xD0 ? 2 : 1;
        // Example: a dictionary of 3 members with refSize 1 needs 6 reference bytes before the
        // table. Dividing instead of multiplying keeps huge counts from overflowing.
        if (size > (layout_.table - at) / layout_.refSize / refs) throw NotVouched{};
        Frame frame;
        frame.refs = at;
        frame.members = size;
        frame.isDictionary = type == 0xD0;
        if (!frame.isDictionary) frame.array.reserve(size);
        stack.push_back(std::move(frame));
        return true;
    }

    Value object(std::uint64_t index) {
        std::vector<Frame> stack;
        if (!open(index, stack)) return scalar(index);
        for (;;) {
            // top stays valid only until open pushes; after that it is used only when open
            // returned false and pushed nothing.
            Frame& top = stack.back();
            if (top.next == top.members) {
                Value done = top.isDictionary ? Value(std::move(top.dictionary)) : Value(std::move(top.array));
                stack.pop_back();
                if (stack.empty()) return done;
                add(stack.back(), std::move(done));
                continue;
            }
            // For a dictionary, the value at position next is reference members + next; its key,
            // reference next, is read in add.
            const std::uint64_t child = reference(top, top.isDictionary ? top.members + top.next : top.next);
            if (!open(child, stack)) add(top, scalar(child));
        }
    }

    void add(Frame& frame, Value member) {
        if (!frame.isDictionary) {
            frame.array.push_back(std::move(member));
            ++frame.next;
            return;
        }
        // A repeated key keeps its last value. The key is decoded only after its value is
        // complete.
        frame.dictionary.insert_or_assign(key(reference(frame, frame.next)), std::move(member));
        ++frame.next;
    }

    std::string key(std::uint64_t index) {
        std::uint64_t at = offset(index);
        const unsigned type = data_[at] & 0xF0u;
        // Only ASCII (0x5_) and UTF-16 (0x6_) strings can be keys; any other key type is refused.
        if (type != 0x50 && type != 0x60) throw NotVouched{};
        return text(at, type);
    }

    std::string text(std::uint64_t at, unsigned type) {
        const std::uint64_t size = countedSize(at);
        if (type == 0x50) {
            if (size > layout_.table - at) throw NotVouched{};
            const auto* p = reinterpret_cast<const char*>(data_ + at);
            if (std::memchr(p, 0, size) != nullptr) throw NotVouched{};
            spend(size);
            return std::string(p, size);
        }
        // libplist refuses empty UTF-16 text (writers use ASCII for it).
        if (size == 0 || size > (layout_.table - at) / 2) throw NotVouched{};
        // Each UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair becomes four
        // bytes for two units, so size * 3 bounds the copy.
        spend(size * 3);
        std::string out;
        out.reserve(size);
        const unsigned char* p = data_ + at;
        for (std::uint64_t i = 0; i < size; ++i) {
            // Units are big-endian; a zero unit or a lone low surrogate is refused.
            std::uint32_t c = static_cast<std::uint32_t>(p[2 * i] << 8 | p[2 * i + 1]);
            if (c == 0 || (c >= 0xDC00 && c <= 0xDFFF)) throw NotVouched{};
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (++i == size) throw NotVouched{};
                const std::uint32_t low = static_cast<std::uint32_t>(p[2 * i] << 8 | p[2 * i + 1]);
                if (low < 0xDC00 || low > 0xDFFF) throw NotVouched{};
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            }
            Utf8::append(out, c);
        }
        return out;
    }

    Value scalar(std::uint64_t index) {
        std::uint64_t at = offset(index);
        const unsigned marker = data_[at];
        // offset guarantees at < table, so room cannot wrap.
        const std::uint64_t room = layout_.table - at - 1;  // payload bytes before the offset table
        switch (marker) {
            case 0x08: return Value(false);
            case 0x09: return Value(true);
            case 0x10:
            case 0x11:
            case 0x12:
            case 0x13: {
                // Eight bytes hold the value's two's-complement bits; fewer are unsigned.
                const std::uint64_t n = std::uint64_t{1} << (marker & 0x0Fu);
                // Markers 0x10 to 0x13 give 1, 2, 4 or 8 payload bytes; 0x12, for example, reads
                // four.
                if (n > room) throw NotVouched{};
                return Value(static_cast<std::int64_t>(bigEndian(data_ + at + 1, n)));
            }
            case 0x22: {
                if (4 > room) throw NotVouched{};
                const auto bits = static_cast<std::uint32_t>(bigEndian(data_ + at + 1, 4));
                float f = 0;
                std::memcpy(&f, &bits, sizeof f);
                // A 4-byte float is widened to double without loss.
                return Value(static_cast<double>(f));
            }
            case 0x23:
                if (8 > room) throw NotVouched{};
                return Value(bigEndianDouble(data_ + at + 1));
            case 0x33:
                if (8 > room) throw NotVouched{};
                // Dates hold seconds from the reference date as a big-endian double, taken exactly
                // as stored.
                return Value(fromReferenceSeconds(bigEndianDouble(data_ + at + 1)));
            default: break;
        }
        const unsigned type = marker & 0xF0u;
        if (type == 0x50 || type == 0x60) return Value(text(at, type));
        if (type == 0x40) {
            // Data uses the same counted size as strings and is charged in full against the
            // budget.
            const std::uint64_t size = countedSize(at);
            if (size > layout_.table - at) throw NotVouched{};
            spend(size);
            return Value(Data(data_ + at, data_ + at + size));
        }
        throw NotVouched{};  // null, fill, UID, set, 16-byte integer, unknown markers
    }
};

}  // namespace

// Only NotVouched becomes an empty result; any other exception, such as an allocation failure,
// propagates.
std::optional<Value> readBinaryDirect(std::string_view bytes) {
    try {
        return Reader(bytes).read();
    } catch (const NotVouched&) {
        return std::nullopt;
    }
}

}  // namespace kestrix::PropertyList
