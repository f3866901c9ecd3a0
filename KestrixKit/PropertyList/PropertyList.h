// Reading and writing property lists.
//
// read() detects the format from the bytes: binary ("bplist00"), XML ("<?xml" or "<plist" after
// optional white space and a byte-order mark), otherwise the old-style text format. XML and binary
// go through libplist; the old-style format has its own reader (OldStyleReader.h). Every malformed
// input ends in PropertyListError; no reader crashes, hangs or recurses without bound.
#pragma once

#include <string>
#include <string_view>

#include "KestrixKit/Error.h"
#include "KestrixKit/PropertyList/Value.h"

namespace kestrix::PropertyList {

class PropertyListError : public Error {
public:
    using Error::Error;
};

enum class Format { Binary, XML, OldStyle };

// Deeper nesting than this is refused by every reader.
inline constexpr int kMaxNestingDepth = 512;

Format detectFormat(std::string_view bytes);
Value read(std::string_view bytes);
Value readXML(std::string_view bytes);
Value readBinary(std::string_view bytes);
Value readOldStyle(std::string_view text);

std::string writeXML(const Value& value);
std::string writeBinary(const Value& value);

// Reads a whole file in any format; a missing or unreadable file is a PropertyListError too.
Value readFile(const std::string& path);
// Writes atomically: a temporary file in the same folder, renamed over the target.
void writeFile(const std::string& path, const Value& value, Format format);

}  // namespace kestrix::PropertyList
