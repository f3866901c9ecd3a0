// A direct reader for XML property lists: one pass over the bytes into a Value.
//
// libplist 2.2's XML parser is slow (about 100 MB/s), needs a guard scan before it, and builds a
// tree of its own that is then copied into a Value. This reader vouches only for what it fully
// understands — UTF-8 documents of dictionaries, arrays, keys, strings with the five named
// entities, decimal integers and reals, booleans, dates in the "yyyy-MM-ddTHH:mm:ssZ" form and
// plain base64 data, nested at most kDirectMaxDepth levels — and gives none for anything else
// (CDATA, character references, comments inside values, attributes, …), well-formed or not. The caller then reads the
// bytes through libplist, which accepts or rejects them; so for any input it accepts, the result
// is what libplist would have produced.
#pragma once

#include <optional>
#include <string_view>

#include "KestrixKit/PropertyList/DirectBinaryReader.h"
#include "KestrixKit/PropertyList/Value.h"

namespace kestrix::PropertyList {

std::optional<Value> readXMLDirect(std::string_view bytes);

}  // namespace kestrix::PropertyList
