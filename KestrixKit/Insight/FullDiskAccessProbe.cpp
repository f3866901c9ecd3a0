#include "KestrixKit/Insight/FullDiskAccessProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "KestrixKit/Platform/SystemRoot.h"

namespace kestrix::FullDiskAccessProbe {

FDAStatus probe(const std::string& path, const OpenFunction& open) {
    // A missing file (a future system that moves the database) proves nothing either way, and
    // neither does anything but a regular file: a FIFO there must not hang the probe.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return FDAStatus::indeterminate;
    // Without blocking, should a FIFO take the file's place in the meantime.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
        const bool regular = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
        ::close(descriptor);
        return regular ? FDAStatus::granted : FDAStatus::indeterminate;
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
