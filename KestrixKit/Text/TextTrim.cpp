/*
 * Trims both ends of UTF-8 text by decoding one code point at a time with ICU's U8_NEXT and
 * stopping at the first character the predicate rejects. The two public functions differ only in
 * the predicate they pass.
 */
#include "KestrixKit/Text/TextTrim.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kestrix {

namespace {

// `text` without the characters `isTrimmed` accepts at either end.
template <typename Predicate>
std::string_view trimmedWhere(std::string_view text, Predicate isTrimmed) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // A malformed sequence decodes to a negative c, which ends the trim, so invalid bytes are
        // never removed.
        if (c < 0 || !isTrimmed(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        // Back to the lead byte of the last character, then decode it forwards.
        std::int32_t previous = end - 1;
        while (previous > start && end - previous < 4 && (bytes[previous] & 0xC0) == 0x80) --previous;
        std::int32_t next = previous;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // When next != end, the bytes before end are not one whole character ending exactly there
        // (a stray continuation byte, say), so trimming stops.
        if (c < 0 || next != end || !isTrimmed(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
    return trimmedWhere(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string_view trimmedHorizontally(std::string_view text) {
    return trimmedWhere(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

}  // namespace kestrix
