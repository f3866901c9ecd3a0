// The three ways a path can differ between two backups, with the text stored in the cache and the
// symbol change lists draw in front of each row.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kestrix {

enum class ChangeKind { added, removed, modified };

// In the order filter controls list them.
inline constexpr std::array<ChangeKind, 3> allChangeKinds{ChangeKind::added, ChangeKind::removed,
                                                          ChangeKind::modified};

// "added", "removed", "modified".
std::string_view storedText(ChangeKind kind);
// Any text other than the three stored texts gives none.
std::optional<ChangeKind> changeKindFromStoredText(std::string_view text);
// The system icon name: "plus.circle.fill", "minus.circle.fill", "pencil.circle.fill".
std::string_view symbolName(ChangeKind kind);

}  // namespace kestrix
