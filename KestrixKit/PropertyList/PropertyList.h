// Reading and writing property lists.
//
// read() detects the format from the bytes: binary ("bplist00"), XML ("<?xml", "<!DOCTYPE" or
// "<plist" after an optional UTF-8 byte-order mark and white space), otherwise the old-style text
// format. XML and binary are read directly (DirectXMLReader.h, DirectBinaryReader.h) where those
// readers vouch for the input and through libplist otherwise (LibplistCodec.cpp); they are written
// through libplist. The old-style format has its own reader (OldStyleReader.h). Every malformed input ends in PropertyListError; no reader crashes,
// hangs or recurses without bound, and nesting deeper than kMaxNestingDepth is refused by every
// reader and writer. Inputs of 4 GiB or more are refused. Dates written as XML keep whole seconds
// (the format has no fractions); binary keeps them to the microsecond. Writers refuse text holding
// a NUL character or bytes that are not UTF-8 rather than store it garbled. Readers keep text as
// the input has it.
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
// Writes atomically: a temporary file in the same folder, renamed over the target; the temporary
// file is removed when anything fails. Only Format::XML and Format::Binary can be written.
void writeFile(const std::string& path, const Value& value, Format format);

}  // namespace kestrix::PropertyList
