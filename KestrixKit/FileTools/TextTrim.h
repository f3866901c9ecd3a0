// Trimming typed or captured text of whitespace and line breaks at both ends, Unicode-aware (a
// non-breaking space pasted with a path counts as whitespace too).
#pragma once

#include <string_view>

namespace kestrix {

// `text` without leading and trailing Unicode white space (spaces, tabs, line feeds, U+00A0,
// U+2028, …). Invalid UTF-8 is never trimmed away.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

}  // namespace kestrix
