#include "KestrixKit/Insight/FullDiskAccessProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "KestrixKit/Platform/SystemRoot.h"

namespace kestrix::FullDiskAccessProbe {

FDAStatus probe(const std::string& path, const OpenFunction& open) {
    // A missing file (a future system that moves the database) proves nothing either way.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return FDAStatus::indeterminate;
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor >= 0) {
        ::close(descriptor);
        return FDAStatus::granted;
    }
    // The privacy layer refuses with EPERM; EACCES comes from ordinary permission bits and says
    // nothing about Full Disk Access.
    return errno == EPERM ? FDAStatus::denied : FDAStatus::indeterminate;
}

FDAStatus probe(const std::string& path) {
    return probe(path, [](const char* file, int flags) { return ::open(file, flags); });
}

FDAStatus probe() { return probe(SystemRoot::path(canaryPath)); }

}  // namespace kestrix::FullDiskAccessProbe
