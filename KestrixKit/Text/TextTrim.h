// Trimming typed or captured text at both ends, Unicode-aware (a non-breaking space pasted with a
// path counts as white space too). Invalid UTF-8 is never trimmed away.
#pragma once

#include <string_view>

namespace kestrix {

// `text` without leading and trailing Unicode white space (spaces, tabs, line feeds, U+00A0,
// U+2028, …).
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

// `text` without spaces and tabs (any Unicode space separator) at either end; line breaks stay.
std::string_view trimmedHorizontally(std::string_view text);

}  // namespace kestrix
