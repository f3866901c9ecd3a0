/*
 * Writes a file by streaming into a temporary sibling and renaming it over the target.
 * DescriptorBuffer is a write-only std::streambuf that gathers output in a 64 KiB array and writes
 * it to the descriptor on overflow or sync, keeping the first errno it meets. writeFileAtomically
 * creates the temporary with mkstemp and lets fill write through an ostream over that buffer. It
 * then sets the mode, closes and renames, keeping the first error seen and unlinking the temporary
 * on any failure.
 */
#include "KestrixKit/FileTools/AtomicFile.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <streambuf>

namespace kestrix {

namespace {

// A write-only stream buffer over a descriptor that keeps the first error it meets.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    int error() const { return error_; }
    // Writes out what is buffered; false once anything failed.
    bool flushAll() { return sync() == 0; }

protected:
    int_type overflow(int_type c) override {
        // A full buffer is written out first; if that fails, eof tells the stream the write failed
        // and c is dropped.
        if (sync() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        const char* data = pbase();
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        // A short write resumes where it stopped and EINTR retries; any other error ends the loop
        // and is kept, and once error_ is set later flushes write nothing.
        for (std::size_t done = 0; error_ == 0 && done < size;) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                error_ = errno;
            }
        }
        // The put area is reset even after an error, so further output is discarded rather than
        // overflowing the array.
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return error_ == 0 ? 0 : -1;
    }

private:
    int fd_;
    int error_ = 0;
    std::array<char, 64 * 1024> buffer_{};
};

}  // namespace

bool writeFileAtomically(const std::string& path, std::string_view bytes) {
    return writeFileAtomically(path, [bytes](std::ostream& out) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    });
}

bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& fill) {
    const std::filesystem::path target(path);
    // The temporary sits in the target's own directory, so the rename stays within one filesystem.
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    int error = 0;
    try {
        DescriptorBuffer buffer(fd);
        std::ostream out(&buffer);
        fill(out);
        buffer.flushAll();
        error = buffer.error();
    } catch (...) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw;
    }
    // mkstemp creates the file readable by its owner only, hence the explicit 0644; each step
    // keeps an earlier error rather than its own.
    if (::fchmod(fd, 0644) != 0 && error == 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(tmpl.c_str(), path.c_str()) == 0) return true;
    if (error == 0) error = errno;
    ::unlink(tmpl.c_str());
    // errno is set again because unlink may have overwritten it.
    errno = error;
    return false;
}

}  // namespace kestrix
