// The words of a search as the comparison cache's full-text search reads them: runs of ASCII
// letters and digits and of any non-ASCII bytes, ASCII letters folded to lower case; everything
// else separates. Names searched outside the cache are split the same way, so a query finds the
// same files wherever it looks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

inline bool isSearchWordByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// `text` with its ASCII letters in lower case, every other byte as it was.
inline std::string foldedForSearch(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Calls `word(std::string)` for each word of `text`, folded, in order.
template <typename Word>
void forEachSearchWord(std::string_view text, Word&& word) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !isSearchWordByte(text[i])) ++i;
        if (i == text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && isSearchWordByte(text[i])) ++i;
        word(foldedForSearch(text.substr(start, i - start)));
    }
}

inline std::vector<std::string> searchWords(std::string_view text) {
    std::vector<std::string> out;
    forEachSearchWord(text, [&](std::string w) { out.push_back(std::move(w)); });
    return out;
}

}  // namespace kestrix
