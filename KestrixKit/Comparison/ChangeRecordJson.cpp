/*
 * Builds the JSON object for one change through nlohmann's ordered_json, which keeps keys in
 * insertion order. Keys are taken from changeFieldNames by position, and absent optionals become
 * null through optionalJson.
 */
#include "KestrixKit/Comparison/ChangeRecordJson.h"

#include "KestrixKit/Comparison/ChangeExport.h"

namespace kestrix {

namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json optionalJson(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json changeJson(const ChangeRecord& r) {
    // Indices 0–8 are paired by hand with values; reordering changeFieldNames without reordering
    // these would put values under the wrong names.
    return Json{{changeFieldNames[0], optionalJson(r.id)},
                {changeFieldNames[1], r.comparisonID},
                {changeFieldNames[2], r.path},
                {changeFieldNames[3], storedText(r.kind)},
                {changeFieldNames[4], r.isDirectory},
                {changeFieldNames[5], optionalJson(r.size)},
                {changeFieldNames[6], optionalJson(r.sizeDelta)},
                {changeFieldNames[7], r.parentPath},
                {changeFieldNames[8], optionalJson(r.differences)}};
}

}  // namespace kestrix
