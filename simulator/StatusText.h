// The "status" output: a heading line, then the session's state as an old-style property-list
// dictionary, keys in ASCII order, four spaces of indentation per level.
#pragma once

#include <string>

#include "KestrixKit/PropertyList/Value.h"

namespace kestrix::sim {

struct WorldSummary;
struct SessionStatus;

namespace StatusText {

// The state as a dictionary of texts and numbers.
PropertyList::Dictionary dictionary(const WorldSummary& world, const SessionStatus& status);
// The whole output, heading included.
std::string render(const WorldSummary& world, const SessionStatus& status);
// A fraction as the service writes it: the shortest text that reads back as the same number.
std::string number(double value);

}  // namespace StatusText
}  // namespace kestrix::sim
