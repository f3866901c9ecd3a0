// Checks run on untrusted bytes before they reach libplist 2.2, whose parsers have limits of their
// own that would otherwise crash or stall the process:
//
// - Binary: libplist parses nested objects recursively (about 100,000 levels overflow an 8 MiB
//   stack) and copies an object each time it is referenced, so a few hundred bytes of shared
//   references can expand into billions of nodes, or a long string named many times into terabytes.
//   checkBinary() walks the object graph the way libplist will, iteratively, and refuses nesting
//   deeper than kMaxNestingDepth, reference loops and expansion (nodes or copied bytes) far beyond
//   what the file holds.
// - XML: libplist parses iteratively but frees its tree recursively (a million levels crash), and
//   it decodes character entities by moving the rest of the text for each one, which is quadratic
//   in the length of an entity-rich string (a few megabytes of "&amp;" take minutes). prepareXML()
//   follows libplist's own tokenizer to measure the nesting depth (refusing a generous margin
//   beyond kMaxNestingDepth, so the exact limit is enforced on the parsed tree) and, where a string
//   or key holds long runs of entities, inserts empty comments that split the text into short
//   pieces; libplist drops comments from text and decodes each piece on its own.
//
// Both throw PropertyListError. Neither changes what a well-formed file means.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrix::PropertyList::LibplistGuard {

void checkBinary(std::string_view bytes);

// The bytes to hand to libplist instead of `bytes`, or none when `bytes` can be used as they are.
std::optional<std::string> prepareXML(std::string_view bytes);

// "The property list is nested more than … levels deep.", shared by every reader and writer.
std::string tooDeepMessage();

}  // namespace kestrix::PropertyList::LibplistGuard
