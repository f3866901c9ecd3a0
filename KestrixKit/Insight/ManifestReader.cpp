#include "KestrixKit/Insight/ManifestReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include "KestrixKit/Insight/BackupManifestError.h"
#include "KestrixKit/Platform/RegularFile.h"
#include "KestrixKit/Platform/SystemRoot.h"
#include "KestrixKit/Text/TextTrim.h"

namespace kestrix {

namespace {

// The whole file, or kestrix::Error naming the path (as the simulated system sees it) and the
// system's reason. Anything but a regular file is refused without blocking. A file over the cap
// is no manifest: BackupManifestError, so that it is reported rather than read into memory.
std::string readWholeFile(const std::string& path) {
    auto file = RegularFile::read(path, ManifestReader::maxManifestBytes);
    if (file.failure == RegularFile::Contents::Failure::tooLarge) {
        throw BackupManifestError::unreadable(SystemRoot::strip(path) + ": larger than " +
                                              std::to_string(ManifestReader::maxManifestBytes >> 20) +
                                              " MiB, far more than any backup manifest");
    }
    if (!file.bytes) throw Error(SystemRoot::strip(path) + ": " + file.reason);
    return std::move(*file.bytes);
}

}  // namespace

std::string ManifestReader::exportURL() { return SystemRoot::path(exportPath); }

bool ManifestReader::isHelperInstalled() { return isHelperInstalled(exportURL()); }

bool ManifestReader::isHelperInstalled(const std::string& exportLocation) {
    // Only a file the helper wrote counts: a FIFO or a folder at that path would be waited on or
    // fail to read.
    struct stat info {};
    return ::stat(exportLocation.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(exportLocation.c_str(), R_OK) == 0;
}

std::vector<BackupManifestEntry> ManifestReader::readExport() { return readExport(exportURL()); }

std::vector<BackupManifestEntry> ManifestReader::readExport(const std::string& exportLocation) {
    return BackupManifest::parse(readWholeFile(exportLocation));
}

std::optional<std::string> ManifestReader::machineDirectory(StopToken stop) const {
    std::lock_guard lock(mutex_);
    return machineDirectoryUnlocked(std::move(stop));
}

std::optional<std::string> ManifestReader::machineDirectoryUnlocked(StopToken stop) const {
    std::string output;
    try {
        output = runner_.runQuick({"machinedirectory"}, std::move(stop)).standardOutputText();
    } catch (const Cancelled&) {
        throw;
    } catch (const Error&) {
        return std::nullopt;
    }
    const std::string_view directory = trimmedWhitespaceAndNewlines(output);
    if (directory.empty()) return std::nullopt;
    return std::string(directory);
}

std::vector<BackupManifestEntry> ManifestReader::read(StopToken stop) const {
    std::lock_guard lock(mutex_);
    std::optional<std::string> exported;
    try {
        exported = readWholeFile(exportLocation_);
    } catch (const BackupManifestError&) {
        throw;  // an export that is there but is no manifest is no reason to fall back
    } catch (const Error&) {
        // No export (or none this process may read): the machine directory is the fall-back.
    }
    if (exported) return BackupManifest::parse(*exported);

    const auto directory = machineDirectoryUnlocked(std::move(stop));
    if (!directory) throw BackupManifestError::machineDirectoryUnavailable();
    std::string path = *directory;
    if (path.back() != '/') path += '/';
    path += BackupManifest::fileName;
    std::string bytes;
    try {
        bytes = readWholeFile(path);
    } catch (const BackupManifestError&) {
        throw;
    } catch (const Error& e) {
        throw BackupManifestError::unreadable(e.what());
    }
    return BackupManifest::parse(bytes);
}

}  // namespace kestrix
