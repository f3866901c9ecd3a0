/*
 * Picks a property-list reader by looking at the leading bytes, and saves values by serialising
 * them to XML or binary and writing the result to a temporary file beside the target, which is
 * then renamed over it. readFile loads the whole file through RegularFile, turns each kind of
 * failure into a PropertyListError quoting the path, and passes the bytes to read. writeFile fully
 * writes, syncs and closes the temporary file before the rename, and removes it if any of those
 * steps fails.
 */
#include "KestrixKit/PropertyList/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>

#include "KestrixKit/Platform/FileDescriptor.h"
#include "KestrixKit/Platform/RegularFile.h"
#include "KestrixKit/PropertyList/OldStyleReader.h"

namespace kestrix::PropertyList {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string quoted(const std::string& path) { return "\xE2\x80\x9C" + path + "\xE2\x80\x9D"; }

std::string reason(int error) { return std::generic_category().message(error); }

// Loops because write may accept fewer bytes than asked, and retries after EINTR. On any other
// failure it returns false and leaves errno for the caller to capture.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Format detectFormat(std::string_view bytes) {
    // Binary is checked before the byte-order mark is stripped, so "bplist00" must be the very
    // first bytes.
    if (bytes.substr(0, 8) == "bplist00") return Format::Binary;
    std::string_view rest = bytes;
    if (rest.substr(0, kByteOrderMark.size()) == kByteOrderMark) rest.remove_prefix(kByteOrderMark.size());
    // Empty input, or input that is only white space, finds no start and falls through to
    // OldStyle.
    const std::size_t start = rest.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos) {
        rest.remove_prefix(start);
        if (rest.substr(0, 5) == "<?xml" || rest.substr(0, 9) == "<!DOCTYPE" || rest.substr(0, 6) == "<plist")
            return Format::XML;
    }
    return Format::OldStyle;
}

Value read(std::string_view bytes) {
    switch (detectFormat(bytes)) {
        case Format::Binary: return readBinary(bytes);
        case Format::XML: return readXML(bytes);
        case Format::OldStyle: break;
    }
    return readOldStyle(bytes);
}

Value readOldStyle(std::string_view text) { return OldStyleReader::read(text); }

Value readFile(const std::string& path) {
    using Failure = RegularFile::Contents::Failure;
    // The cap is 2^32 − 1 bytes, which the tooLarge message describes as 4 GiB or more.
    const auto file = RegularFile::read(path, std::numeric_limits<std::uint32_t>::max());
    switch (file.failure) {
        case Failure::none: break;
        case Failure::open:
        case Failure::notRegular:
            throw PropertyListError("The file " + quoted(path) + " couldn\xE2\x80\x99t be opened (" + file.reason + ").");
        case Failure::tooLarge:
            throw PropertyListError("The file " + quoted(path) + " is too large to read as a property list (4 GiB or more).");
        case Failure::read:
            throw PropertyListError("The file " + quoted(path) + " couldn\xE2\x80\x99t be read (" + file.reason + ").");
    }
    return read(*file.bytes);
}

void writeFile(const std::string& path, const Value& value, Format format) {
    std::string bytes;
    switch (format) {
        case Format::XML: bytes = writeXML(value); break;
        case Format::Binary: bytes = writeBinary(value); break;
        case Format::OldStyle:
            throw PropertyListError("Property lists can\xE2\x80\x99t be written in the old-style text format.");
    }
    auto failed = [&](int error) {
        return PropertyListError("The file " + quoted(path) + " couldn\xE2\x80\x99t be saved (" + reason(error) + ").");
    };

    // A sibling of the target, so that the rename stays on one file system. Created with the
    // ordinary mode (0666 less the umask), as the target itself would be.
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    // O_EXCL makes creation fail on an existing name. Only EEXIST retries, with a fresh counter
    // and stamp, for 101 attempts in all (0 through 100). Any other error is thrown at once.
    for (int attempt = 0; fd < 0; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        // Example: path "a.plist", pid 42, counter 0 and a stamp ending in 123456 give
        // "a.plist.tmp-42-0-123456". The modulo keeps the stamp to at most six digits.
        temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                    std::to_string(stamp % 1000000);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) throw failed(errno);
    }
    FileDescriptor file(fd);
    int error = 0;
    // Each step runs only if the previous one succeeded, and errno is saved right after the
    // failing call so that unlink cannot overwrite it.
    if (!writeAll(file.get(), bytes)) error = errno;
    else if (::fsync(file.get()) != 0) error = errno;
    else if (::close(file.release()) != 0) error = errno;
    else if (::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        // The result of unlink is ignored; the error reported is the one from the failed write,
        // sync, close or rename.
        throw failed(error);
    }
}

}  // namespace kestrix::PropertyList
