// The words of a search as the comparison cache's full-text search reads them: runs of ASCII
// letters and digits and of any non-ASCII bytes, ASCII letters folded to lower case; everything
// else separates. Names searched outside the cache are split the same way, so a query finds the
// same files wherever it looks.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// Calls `word(std::string)` for each word of `text`, in order.
template <typename Word>
void forEachSearchWord(std::string_view text, Word&& word) {
    auto isWordByte = [](unsigned char b) { return b >= 0x80 || std::isalnum(b); };
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !isWordByte(static_cast<unsigned char>(text[i]))) ++i;
        if (i == text.size()) break;
        std::string folded;
        while (i < text.size() && isWordByte(static_cast<unsigned char>(text[i]))) {
            const auto b = static_cast<unsigned char>(text[i++]);
            folded.push_back(b < 0x80 ? static_cast<char>(std::tolower(b)) : static_cast<char>(b));
        }
        word(std::move(folded));
    }
}

inline std::vector<std::string> searchWords(std::string_view text) {
    std::vector<std::string> out;
    forEachSearchWord(text, [&](std::string w) { out.push_back(std::move(w)); });
    return out;
}

}  // namespace kestrix
