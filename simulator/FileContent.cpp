/*
 * Picks sizes and builds contents for files by extension, using a table of kinds with size bounds,
 * a text flag and leading bytes. Sizes are drawn log-uniformly within a kind's bounds, and unknown
 * extensions use a fixed range. Contents come only from the seed: text kinds get lines of words
 * from a fixed list, and other kinds get filled bytes with the kind's leading bytes copied over
 * the start. write puts the generated bytes on disk and then applies the mode and the time;
 * setTime changes only the times.
 */
#include "simulator/FileContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "simulator/Files.h"
#include "simulator/Rng.h"
#include "simulator/SimError.h"

namespace kestrix::sim::FileContent {

namespace {

// low and high bound typicalSize in bytes; text selects word generation; magic overwrites the
// start of binary content, and empty means nothing is overwritten.
struct Kind {
    std::string_view extension;
    std::int64_t low;
    std::int64_t high;
    bool text;
    std::string_view magic;
};

using namespace std::string_view_literals;

// Kept small on purpose: a world of a hundred thousand files should fit in well under a gigabyte.
constexpr std::array kKinds = {
    Kind{"txt", 40, 12000, true, ""},        Kind{"md", 200, 16000, true, ""},
    Kind{"cpp", 300, 24000, true, ""},       Kind{"h", 150, 8000, true, ""},
    Kind{"swift", 300, 16000, true, ""},     Kind{"py", 200, 12000, true, ""},
    Kind{"js", 100, 12000, true, ""},        Kind{"json", 60, 6000, true, ""},
    Kind{"sh", 80, 3000, true, ""},          Kind{"csv", 200, 20000, true, ""},
    Kind{"html", 400, 20000, true, ""},      Kind{"emlx", 600, 14000, true, ""},
    Kind{"plist", 120, 4000, true, ""},      Kind{"rtf", 400, 12000, true, ""},
    Kind{"pdf", 2000, 40000, false, "%PDF-1.7\n"sv},
    Kind{"docx", 2000, 24000, false, "PK\x03\x04"sv},
    Kind{"xlsx", 2000, 24000, false, "PK\x03\x04"sv},
    Kind{"pages", 4000, 32000, false, "PK\x03\x04"sv},
    Kind{"numbers", 4000, 32000, false, "PK\x03\x04"sv},
    Kind{"key", 6000, 40000, false, "PK\x03\x04"sv},
    Kind{"zip", 3000, 60000, false, "PK\x03\x04"sv},
    Kind{"png", 2000, 40000, false, "\x89PNG\r\n\x1a\n"sv},
    Kind{"jpeg", 1500, 12000, false, "\xFF\xD8\xFF\xE0"sv},
    Kind{"jpg", 3000, 32000, false, "\xFF\xD8\xFF\xE0"sv},
    Kind{"heic", 4000, 32000, false, "\x00\x00\x00\x18" "ftypheic"sv},
    Kind{"m4a", 8000, 48000, false, "\x00\x00\x00\x20" "ftypM4A "sv},
    Kind{"mov", 1000000, 6000000, false, "\x00\x00\x00\x14" "ftypqt  "sv},
    Kind{"dmg", 1000000, 6000000, false, ""},
    Kind{"sqlite", 8000, 200000, false, "SQLite format 3\x00"sv},
    Kind{"db", 2000, 24000, false, "SQLite format 3\x00"sv},
    Kind{"o", 800, 30000, false, "\x7F" "ELF"sv},
    Kind{"bin", 200, 8000, false, ""},
};

// The match is exact, so callers pass lower case as extensionOf produces; an unknown extension
// gives nullptr and the fallback behaviour.
const Kind* find(std::string_view extension) {
    for (const auto& k : kKinds) {
        if (k.extension == extension) return &k;
    }
    return nullptr;
}

// Some words hold multi-byte UTF-8 letters, which is why generate trims the end of text.
constexpr std::array kWords = {
    "the",     "backup",  "report", "of",      "and",    "data",    "value",  "return",  "config", "meeting",
    "notes",   "budget",  "plan",   "to",      "in",     "for",     "client", "draft",   "review", "item",
    "quarter", "summary", "file",   "version", "update", "changes", "server", "invoice", "total",  "status",
    "with",    "from",    "list",   "table",   "result", "error",   "build",  "test",    "user",   "account",
    "photo",   "trip",    "café",   "über",    "naïve",  "résumé",  "jalapeño", "smörgåsbord", "déjà", "vu",
};

}  // namespace

std::string extensionOf(std::string_view name) {
    size_t dot = name.rfind('.');
    // A dot at position 0 means a hidden name such as ".profile" with no extension; "a.tar.gz"
    // gives "gz", and "name." gives "".
    if (dot == std::string_view::npos || dot == 0) return "";
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::int64_t typicalSize(Rng& rng, std::string_view extension) {
    if (const Kind* k = find(extension)) return rng.logUniform(k->low, k->high);
    // An extension missing from the table gets a size between 16 and 4000.
    return rng.logUniform(16, 4000);
}

std::string generate(std::uint64_t seed, std::int64_t size, std::string_view extension) {
    std::string out;
    // A size of zero or less gives empty contents.
    if (size <= 0) return out;
    auto n = static_cast<size_t>(size);
    const Kind* k = find(extension);
    if (k && k->text) {
        out.reserve(n + 16);
        Rng rng(seed);
        size_t lineWords = 0;
        while (out.size() < n) {
            out += kWords[rng.below(kWords.size())];
            // The threshold is drawn afresh for each word and is never below 6, so every line has
            // at least six words.
            if (++lineWords >= 6 + rng.below(8)) {
                out += '\n';
                lineWords = 0;
            } else {
                out += ' ';
            }
        }
        // The loop overshoots by at most one word and its separator; the longest word,
        // "smörgåsbord", is 13 bytes, so the reserve of n+16 holds the overshoot.
        out.resize(n);
        // Cutting a multi-byte letter in half would leave invalid text; end on a plain byte.
        size_t i = out.size();
        while (i > 0 && (static_cast<unsigned char>(out[i - 1]) & 0x80)) --i;
        for (size_t j = i; j < out.size(); ++j) out[j] = '\n';
        return out;
    }
    out.resize(n);
    fillBytes(seed, out.data(), n);
    if (k && !k->magic.empty()) {
        // The copy is clipped to n, so a file shorter than its leading bytes gets only their
        // prefix.
        std::memcpy(out.data(), k->magic.data(), std::min(n, k->magic.size()));
    }
    return out;
}

void write(const std::string& hostPath, std::uint64_t seed, std::int64_t size, std::string_view extension,
           mode_t mode, std::int64_t mtime) {
    std::string bytes = generate(seed, size, extension);
    // New files start at 0600, and the requested mode is applied only after writing, so a
    // read-only mode cannot block the write; O_NOFOLLOW makes open fail on a link instead of
    // writing through it.
    int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // For an existing file without write permission, chmod makes it writable and the open is
    // retried without O_CREAT.
    if (fd < 0 && errno == EACCES && ::chmod(hostPath.c_str(), 0600) == 0) {
        // A read-only file (a repository object) is being rewritten: its owner may do that.
        fd = ::open(hostPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) throw SimError("Could not write " + hostPath + ": " + Files::errnoText(errno));
    size_t done = 0;
    // Writes can be partial, so the loop continues from done; EINTR retries the same write.
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            throw SimError("Could not write " + hostPath + ": " + Files::errnoText(code));
        }
        done += static_cast<size_t>(w);
    }
    ::fchmod(fd, mode);
    // The access and modification times are both set to mtime, in whole seconds.
    timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::futimens(fd, times);
    ::close(fd);
}

void setTime(const std::string& hostPath, std::int64_t mtime) {
    // AT_SYMLINK_NOFOLLOW sets the times of a link itself, not of its target.
    timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::utimensat(AT_FDCWD, hostPath.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace kestrix::sim::FileContent
