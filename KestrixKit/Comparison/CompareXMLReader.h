// A direct reader for the XML the backup tool writes for "compare -X": one pass over the bytes,
// each change turned into its record as soon as it is read, no property-list tree in between.
//
// It vouches only for what it fully understands (UTF-8 XML property lists made of dictionaries,
// arrays, keys, strings, integers, reals and booleans, with the five named entities) and gives none
// for anything else, well-formed or not; the caller then reads the output with the general reader,
// which accepts or rejects it. So for any input it accepts, the result is what the general reader
// would have produced.
#pragma once

#include <optional>
#include <string_view>

#include "KestrixKit/Comparison/TMUtilCompare.h"

namespace kestrix::TMUtilCompare {

std::optional<Result> readCompareXML(std::string_view xml, const RecordBuilder& build);

}  // namespace kestrix::TMUtilCompare
