// A direct reader for binary property lists: one pass over the object table into a Value, with
// dates read exactly from their eight bytes.
//
// libplist 2.2 needs a guard walk before its parse, builds a tree of its own that is then copied
// into a Value, and can hand out a date's exact double only through a re-encoding; for the files
// Kestrix reads most (preferences, manifests) that was three to four times the cost of libplist's
// parse alone. This reader vouches only for what it fully understands — booleans, integers of 1 to
// 8 bytes, 4- and 8-byte reals, dates, data, ASCII and well-formed UTF-16 strings without NUL,
// arrays and dictionaries with string keys, each container referenced once, nested at most
// kDirectMaxDepth levels — and gives none for anything else, well-formed or not. The caller then
// reads the bytes the general way, which accepts or rejects them; so for any input it accepts, the
// result is what libplist would have produced.
#pragma once

#include <optional>
#include <string_view>

#include "KestrixKit/PropertyList/Value.h"

namespace kestrix::PropertyList {

// Below kMaxNestingDepth, so that whatever the direct readers accept the guarded path accepts too.
inline constexpr int kDirectMaxDepth = 500;

std::optional<Value> readBinaryDirect(std::string_view bytes);

}  // namespace kestrix::PropertyList
