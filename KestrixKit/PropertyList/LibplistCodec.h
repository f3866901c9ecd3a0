// The libplist-only reading paths behind readXML() and readBinary(), for what the direct readers
// do not vouch for, and for tests that hold the direct readers to the same results.
#pragma once

#include <string_view>

#include "KestrixKit/PropertyList/Value.h"

namespace kestrix::PropertyList {

Value readXMLWithLibplist(std::string_view bytes);
Value readBinaryWithLibplist(std::string_view bytes);

}  // namespace kestrix::PropertyList
