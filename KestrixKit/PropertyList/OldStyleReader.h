// Reader for the old-style (OpenStep) text format of property lists, as printed by command-line
// tools such as the backup tool's "status":
//
//   { Key = value; "Quoted key" = ( item, "item 2", ); Data = <0fbd 77>; }
//
// Every scalar is text ("Running = 1;" gives the text "1"); data is hex between angle brackets.
// Quoted strings ("…" or '…') know the escapes \a \b \f \n \r \t \v \" \' \\, octal \ooo (taken
// as Latin-1) and \Uhhhh (UTF-16 code units, surrogate pairs joined); any other escaped character
// stands for itself. Unquoted words are made of ASCII letters, digits and _ $ / : . - +.
// Comments (// to the end of the line, /* … */) and a UTF-8 byte-order mark are skipped. The last
// ";" before a closing "}" may be left out; arrays may end with a comma. Besides one value, the
// input may be a "strings file": top-level "key = value;" pairs without braces, read as a
// dictionary. Later duplicate keys replace earlier ones.
//
// The reader works with an explicit stack (no recursion), refuses nesting deeper than
// kMaxNestingDepth, runs in time linear in the input, and reports every malformed input as a
// PropertyListError naming the line and what was expected there.
#pragma once

#include <string_view>

#include "KestrixKit/PropertyList/Value.h"

namespace kestrix::PropertyList {

struct OldStyleReader {
    static Value read(std::string_view text);
};

}  // namespace kestrix::PropertyList
