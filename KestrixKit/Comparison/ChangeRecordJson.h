// A change as the JSON object every front end writes: the command line's listings and exports
// and the application's exports share these names, in this order.
#pragma once

#include <nlohmann/json.hpp>

#include "KestrixKit/Comparison/ChangeRecord.h"

namespace kestrix {

// The fields of `changeFieldNames` (ChangeExport.h), absent values as null, the kind by its
// stored text.
nlohmann::ordered_json changeJson(const ChangeRecord& change);

}  // namespace kestrix
