// JSON forms of the core's records: field names exactly as the records name them, dates as ISO
// 8601 UTC with milliseconds, absent values as null, enumerations by their raw text.
#pragma once

#include "KestrixKit/BackupTool/BackupStatus.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Comparison/ChangeRecord.h"
#include "KestrixKit/Comparison/Comparison.h"
#include "KestrixKit/Comparison/DirectoryRollup.h"
#include "kestrix_cli/Cli.h"

namespace kestrix::cli {

Json toJson(const BackupStatus& status);
Json toJson(const TMDestination& destination);
Json toJson(const TMSettings& settings);
Json toJson(const Comparison& comparison);
Json toJson(const ChangeRecord& change);
Json toJson(const DirectoryRollup& rollup);

}  // namespace kestrix::cli
