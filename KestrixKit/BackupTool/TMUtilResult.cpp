#include "KestrixKit/BackupTool/TMUtilResult.h"

namespace kestrix {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid. Follows the
// Unicode "maximal subpart" rule so each bad sequence yields exactly one replacement.
std::size_t validSequence(std::string_view s, std::size_t i, std::size_t& badLength) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    badLength = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    else return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) { badLength = k; return 0; }
        unsigned char d = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) { badLength = k; return 0; }
    }
    return need + 1;
}

}  // namespace

std::string decodeUTF8Lossy(std::string_view bytes) {
    std::string out;
    std::size_t i = 0, runStart = 0;
    bool copied = false;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t len = validSequence(bytes, i, bad);
        if (len) { i += len; continue; }
        if (!copied) { out.reserve(bytes.size() + 16); copied = true; }
        out.append(bytes.substr(runStart, i - runStart));
        out.append("\xEF\xBF\xBD");
        i += bad;
        runStart = i;
    }
    if (!copied) return std::string(bytes);
    out.append(bytes.substr(runStart));
    return out;
}

std::string TMUtilResult::standardOutputText() const { return decodeUTF8Lossy(standardOutput); }
std::string TMUtilResult::standardErrorText() const { return decodeUTF8Lossy(standardError); }

}  // namespace kestrix
