/*
 * Trims from both ends by decoding UTF-8 with ICU and stops at the first character that is not
 * white space or does not decode; the result is a view into `text`, so it stays valid only while
 * the text does.
 */
#include "KestrixKit/FileTools/TextTrim.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kestrix {

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // U8_NEXT gives a negative code point for an ill-formed sequence, so invalid bytes end the
        // trim.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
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
        // If decoding from the found lead byte does not stop exactly at `end`, the tail is a
        // broken sequence, such as stray continuation bytes, and is kept.
        if (c < 0 || next != end || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace kestrix
