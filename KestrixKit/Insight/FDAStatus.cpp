/*
 * Converts FDAStatus to and from its raw text; parsing compares against each case's raw value, so
 * both directions stay in step.
 */
#include "KestrixKit/Insight/FDAStatus.h"

namespace kestrix {

const char* rawValue(FDAStatus status) {
    switch (status) {
        case FDAStatus::granted: return "granted";
        case FDAStatus::denied: return "denied";
        case FDAStatus::indeterminate: return "indeterminate";
    }
    // Reached only for a value outside the three cases.
    return "indeterminate";
}

std::optional<FDAStatus> fdaStatusFromRawValue(std::string_view text) {
    for (FDAStatus status : {FDAStatus::granted, FDAStatus::denied, FDAStatus::indeterminate}) {
        if (text == rawValue(status)) return status;
    }
    return std::nullopt;
}

}  // namespace kestrix
