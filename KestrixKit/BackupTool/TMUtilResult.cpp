/*
 * Converts a run's raw output buffers to text on demand, decoding each stream lossily as UTF-8.
 */
#include "KestrixKit/BackupTool/TMUtilResult.h"

#include "KestrixKit/Text/Utf8.h"

namespace kestrix {

std::string TMUtilResult::standardOutputText() const { return Utf8::decodeLossy(standardOutput); }
std::string TMUtilResult::standardErrorText() const { return Utf8::decodeLossy(standardError); }

}  // namespace kestrix
