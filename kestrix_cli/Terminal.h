// What the output streams are connected to, and the choices that follow: colour only on a
// terminal (and never when NO_COLOR is set), progress drawn in place only on a terminal, ASCII
// stand-ins for symbols when the locale is not UTF-8, and the width texts are wrapped to.
//
// Decided once, before the first command writes anything; read-only afterwards.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::cli {

namespace Terminal {

enum class Colour { none, green, yellow, red, dim };

// Settles the decisions; `json` output is never coloured nor transliterated. Installs the ASCII
// filter on std::cout and std::cerr when the locale asks for it.
void setUp(bool json);

bool isTerminal(int fd);
bool colourOn();
// False when LC_ALL, LC_CTYPE or LANG (the first that is set) names a locale whose code set is not
// UTF-8; an unset locale counts as UTF-8, as a modern terminal is.
bool unicodeOn();
// The locale decision from given values; null or empty counts as unset.
bool unicodeLocale(const char* lcAll, const char* lcCtype, const char* lang);

// The text wrapped in the colour's escape sequence when colour is on.
std::string paint(std::string_view text, Colour colour);

// Columns to fit text into: the terminal's width on a terminal (at least 40), else 80.
std::size_t width();

// Characters a terminal shows for the UTF-8 text (escape sequences take none).
std::size_t displayWidth(std::string_view text);

// The text broken at spaces into lines of at most `width` display columns (a longer word stands
// alone on its line).
std::vector<std::string> wrap(std::string_view text, std::size_t width);

// Narrow and ordinary no-break spaces (as ICU puts them between a time and "PM") become plain
// spaces, so that the printed text can be searched as it reads.
std::string plainSpaces(std::string text);

}  // namespace Terminal

// One line on standard error, rewritten in place; only on a terminal (and not when quiet).
class ProgressLine {
public:
    explicit ProgressLine(bool quiet = false);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    bool enabled() const { return enabled_; }
    void show(const std::string& text);
    void clear();

private:
    bool enabled_;
    bool shown_ = false;
};

}  // namespace kestrix::cli
