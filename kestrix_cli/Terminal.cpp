/*
 * Decides in setUp whether output is coloured and whether the locale takes Unicode, and keeps both
 * answers in one function-local static that paint, colourOn and unicodeOn read; before setUp,
 * colour is off and Unicode on. When the locale is not UTF-8 and output is not JSON, std::cout and
 * std::cerr are rerouted through AsciiFilter, which gathers each UTF-8 sequence and swaps known
 * symbols for ASCII. width, displayWidth and wrap measure and break text for the command output,
 * and ProgressLine redraws one status line on stderr only when it is a terminal.
 */
#include "kestrix_cli/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <utility>

namespace kestrix::cli {

namespace {

struct Decisions {
    bool colour = false;
    bool unicode = true;
};

Decisions& decisions() {
    static Decisions d;
    return d;
}

// Symbols with their ASCII stand-ins; anything else passes unchanged.
constexpr std::pair<std::string_view, std::string_view> kFallbacks[] = {
    {"\u2713", "OK"}, {"\u26A0", "!"},   {"\u2716", "X"},  {"\u2022", "*"},  {"\u2192", "->"}, {"\u25B6", ">"},
    {"\u2014", "-"},  {"\u2013", "-"},   {"\u2212", "-"},  {"\u2026", "..."}, {"\u201C", "\""}, {"\u201D", "\""},
    {"\u2018", "'"},  {"\u2019", "'"},   {"\u00B7", "-"},  {"\u202F", " "},  {"\u00A0", " "},  {"\u2588", "#"},
    {"\u2591", "."},
};

// Derives a UTF-8 sequence's byte count from its lead byte. Continuation bytes and invalid leads
// count as one byte, so they are flushed alone.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;  // a stray byte passes as it is
}

std::string_view fallbackFor(std::string_view sequence) {
    for (const auto& [symbol, ascii] : kFallbacks) {
        if (symbol == sequence) return ascii;
    }
    return sequence;
}

// Passes bytes on to another buffer, replacing each known symbol by its ASCII stand-in.
class AsciiFilter : public std::streambuf {
public:
    explicit AsciiFilter(std::streambuf* target) : target_(target) {}

protected:
    // No put area is ever set up, so each character arrives here. Bytes collect in pending_ until
    // the lead byte's sequence is complete: for a three-byte symbol, the first two bytes return at
    // once and the third triggers the lookup and write. A short write to the target reports eof.
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        pending_.push_back(static_cast<char>(c));
        if (pending_.size() < sequenceLength(static_cast<unsigned char>(pending_.front()))) return c;
        const std::string_view out = fallbackFor(pending_);
        const bool ok = target_->sputn(out.data(), static_cast<std::streamsize>(out.size())) ==
                        static_cast<std::streamsize>(out.size());
        pending_.clear();
        return ok ? c : traits_type::eof();
    }
    int sync() override { return target_->pubsync(); }

private:
    std::streambuf* target_;
    std::string pending_;
};

}  // namespace

namespace Terminal {

// The first non-empty variable wins, in the order LC_ALL, LC_CTYPE, LANG, so an empty LC_ALL does
// not hide LANG. With none set, Unicode is assumed. For example, "en_US.UTF-8" lowercased contains
// "utf-8" and passes, while "C" does not.
bool unicodeLocale(const char* lcAll, const char* lcCtype, const char* lang) {
    const char* chosen = nullptr;
    for (const char* v : {lcAll, lcCtype, lang}) {
        if (v && *v) {
            chosen = v;
            break;
        }
    }
    if (!chosen) return true;
    std::string name(chosen);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

void setUp(bool json) {
    Decisions& d = decisions();
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // Colour needs all of these: not JSON, stdout a terminal, NO_COLOR unset or empty, and TERM
    // other than "dumb".
    d.colour = !json && isTerminal(STDOUT_FILENO) && !(noColor && *noColor) && !(term && std::string_view(term) == "dumb");
    d.unicode = unicodeLocale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    if (!d.unicode && !json) {
        // The filters are static because the streams keep pointing at them after setUp returns.
        // JSON output is never filtered, so its bytes stay intact.
        static AsciiFilter out(std::cout.rdbuf());
        static AsciiFilter err(std::cerr.rdbuf());
        std::cout.rdbuf(&out);
        std::cerr.rdbuf(&err);
    }
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }
bool colourOn() { return decisions().colour; }
bool unicodeOn() { return decisions().unicode; }

std::string paint(std::string_view text, Colour colour) {
    if (!colourOn() || colour == Colour::none) return std::string(text);
    const char* code = "";
    switch (colour) {
        case Colour::green: code = "32"; break;
        case Colour::yellow: code = "33"; break;
        case Colour::red: code = "31"; break;
        case Colour::dim: code = "2"; break;
        case Colour::none: break;
    }
    // Wraps the text in an SGR code and a reset, so colour never leaks into the text that follows.
    return "\033[" + std::string(code) + "m" + std::string(text) + "\033[0m";
}

std::size_t width() {
    if (isTerminal(STDOUT_FILENO)) {
        winsize size{};
        // A reported width is raised to at least 40 columns; when stdout is not a terminal or the
        // ioctl fails, 80 is used.
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return std::max<std::size_t>(size.ws_col, 40);
    }
    return 80;
}

std::size_t displayWidth(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Escape sequences up to their 'm' add no width. Every other non-continuation byte counts
        // as one column, so one code point counts as one.
        if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {  // an SGR sequence
            i += 2;
            while (i < text.size() && text[i] != 'm') ++i;
            continue;
        }
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        // Text is split on single spaces, and the empty words from runs of spaces are skipped.
        const std::size_t space = text.find(' ', at);
        const std::string_view word = text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
        at = space == std::string_view::npos ? text.size() : space + 1;
        if (word.empty()) continue;
        // A word wider than `width` is never split; it simply starts a new line of its own.
        if (!line.empty() && displayWidth(line) + 1 + displayWidth(word) > width) {
            lines.push_back(std::move(line));
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    // Empty or all-space input still yields one empty line, so callers always get at least one
    // line.
    if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string plainSpaces(std::string text) {
    for (std::string_view space : {std::string_view("\u202F"), std::string_view("\u00A0")}) {
        // Each occurrence of both listed space characters is replaced by an ordinary space.
        for (std::size_t at; (at = text.find(space)) != std::string::npos;) text.replace(at, space.size(), " ");
    }
    return text;
}

}  // namespace Terminal

// Progress is drawn only when not quiet and when stderr is a terminal, so redirected logs get no
// control codes.
ProgressLine::ProgressLine(bool quiet) : enabled_(!quiet && Terminal::isTerminal(STDERR_FILENO)) {}

// Clearing on destruction keeps a stale progress line from mixing into the output that follows.
ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::show(const std::string& text) {
    if (!enabled_) return;
    // The carriage return and erase-line code redraw in place, and the flush makes the line
    // visible without a newline.
    std::cerr << "\r\033[K" << text << std::flush;
    shown_ = true;
}

void ProgressLine::clear() {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
}

}  // namespace kestrix::cli
