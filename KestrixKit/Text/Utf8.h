// UTF-8 helpers shared by the property-list readers and writers and by everything that shows a
// child's output as text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix::Utf8 {

// Appends one code point (at most U+10FFFF) as UTF-8.
inline void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The length of the well-formed sequence (no overlong form, surrogate or code point beyond
// U+10FFFF) that starts at text[i], or 0 when there is none; then `badLength` is the length of
// the maximal invalid subpart there, which the Unicode rule replaces by one U+FFFD.
inline std::size_t sequenceLength(std::string_view text, std::size_t i, std::size_t& badLength) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    badLength = 1;
    if (lead < 0x80) return 1;
    // The number of continuation bytes and the allowed range of the first of them.
    std::size_t need = 3;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead == 0xF0) {
        low = 0x90;
    } else if (lead == 0xF4) {
        high = 0x8F;
    } else if (lead < 0xF1 || lead > 0xF3) {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= text.size()) {
            badLength = k;
            return 0;
        }
        const unsigned char c = byte(i + k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            badLength = k;
            return 0;
        }
    }
    return need + 1;
}

// Well-formed UTF-8 throughout.
inline bool isValid(std::string_view text) {
    std::size_t i = 0;
    std::size_t bad = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequenceLength(text, i, bad);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// `bytes` as valid UTF-8: every maximal invalid subpart replaced by U+FFFD.
std::string decodeLossy(std::string_view bytes);

}  // namespace kestrix::Utf8
