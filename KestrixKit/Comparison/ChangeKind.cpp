/*
 * Maps each ChangeKind to its stored text and icon name, and stored text back to a kind. The
 * reverse lookup compares against storedText for each entry of allChangeKinds, so both directions
 * stay in step. Past each switch, a fallback returns the modified value.
 */
#include "KestrixKit/Comparison/ChangeKind.h"

namespace kestrix {

std::string_view storedText(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::added: return "added";
        case ChangeKind::removed: return "removed";
        case ChangeKind::modified: return "modified";
    }
    // Reached only for a value outside the three enumerators.
    return "modified";
}

std::optional<ChangeKind> changeKindFromStoredText(std::string_view text) {
    for (ChangeKind kind : allChangeKinds) {
        if (storedText(kind) == text) return kind;
    }
    return std::nullopt;
}

std::string_view symbolName(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::added: return "plus.circle.fill";
        case ChangeKind::removed: return "minus.circle.fill";
        case ChangeKind::modified: return "pencil.circle.fill";
    }
    return "pencil.circle.fill";
}

}  // namespace kestrix
