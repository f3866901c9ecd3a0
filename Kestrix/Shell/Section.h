// The window's four sections, in sidebar order, with their stored names, titles and symbols.
#pragma once

#include <array>

namespace kestrix::app {

enum class Section { overview, compare, history, exclusions };

struct SectionInfo {
    Section section;
    const char* stored;  // also the screenshot's file name
    const char* title;
    const char* symbol;
};

inline constexpr std::array<SectionInfo, 4> sections{{
    {Section::overview, "overview", "Overview", "gauge.with.dots.needle.33percent"},
    {Section::compare, "compare", "Compare", "arrow.left.arrow.right"},
    {Section::history, "history", "File History", "clock.arrow.circlepath"},
    {Section::exclusions, "exclusions", "Exclusions", "nosign"},
}};

}  // namespace kestrix::app
