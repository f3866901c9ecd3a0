// The backup-insight commands: manifest, permission, health and overview.
#pragma once

#include <optional>
#include <string_view>

#include "kestrix_cli/Cli.h"

namespace kestrix::cli {

void addInsightCommands(Cli& cli);

// An ISO 8601 date and time: "2024-03-05T09:15:00Z", with optional seconds, fraction and offset
// ("+01:00", "+0100", "Z"); without an offset the time is local. None when it does not read; a
// date the system clock cannot hold throws kestrix::Error saying so.
std::optional<Date> parseISO8601(std::string_view text);

}  // namespace kestrix::cli
