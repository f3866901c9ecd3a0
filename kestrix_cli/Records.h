// JSON forms of the core's records: field names exactly as the records name them, dates as ISO
// 8601 UTC with milliseconds, absent values as null, enumerations by their raw text. Each is
// defined beside the commands that print its record.
#pragma once

#include "KestrixKit/BackupTool/BackupStatus.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Comparison/ChangeRecord.h"
#include "KestrixKit/Comparison/Comparison.h"
#include "KestrixKit/Comparison/DirectoryRollup.h"
#include "KestrixKit/FileTools/BenchmarkResult.h"
#include "KestrixKit/FileTools/DiagnosticsDump.h"
#include "KestrixKit/FileTools/ExclusionStatus.h"
#include "KestrixKit/FileTools/FileVersion.h"
#include "KestrixKit/FileTools/FileVersionSpan.h"
#include "KestrixKit/FileTools/StorageTree.h"
#include "KestrixKit/FileTools/Treemap.h"
#include "KestrixKit/Insight/BackupHealth.h"
#include "KestrixKit/Insight/BackupManifestEntry.h"
#include "kestrix_cli/Cli.h"

namespace kestrix::cli {

// ToolCommands.cpp
Json toJson(const BackupStatus& status);
Json toJson(const TMDestination& destination);
Json toJson(const TMSettings& settings);
// ComparisonCommands.cpp
Json toJson(const Comparison& comparison);
Json toJson(const ChangeRecord& change);
Json toJson(const DirectoryRollup& rollup);
// FileToolsCommands.cpp
Json toJson(const FileVersion& version);
Json toJson(const FileVersionSpan& span);
Json toJson(const ExclusionStatus& status);
Json toJson(const StorageTree::Node& node);
Json toJson(const TreemapTile& tile);
Json toJson(const DiagnosticsDump& dump);
Json toJson(const BenchmarkResult& result);
// InsightCommands.cpp
Json toJson(const BackupHealth& health);
Json toJson(const BackupManifestEntry& entry);

}  // namespace kestrix::cli
