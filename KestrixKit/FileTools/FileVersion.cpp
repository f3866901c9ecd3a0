/*
 * Builds the text that tells versions apart by metadata and the std::hash for FileVersion.
 * fingerprint() joins inode, size and modification time, and secondsText() gives the time a form
 * that always carries a fraction.
 */
#include "KestrixKit/FileTools/FileVersion.h"

#include <charconv>
#include <chrono>

#include "KestrixKit/Comparison/Hashing.h"

namespace kestrix {

namespace {

// Seconds since the epoch as a double, so any sub-second part is kept in the text.
std::string secondsText(Date date) {
    const double seconds = std::chrono::duration<double>(date.time_since_epoch()).count();
    char buffer[64];
    // Fixed notation, shortest digits that read back as the same number.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    // On a conversion error the text is empty instead of holding partial digits.
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    // A whole number such as 12 prints as "12", so ".0" is added to give "12.0"; 12.5 already has
    // its point and is left as it is.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string FileVersion::fingerprint() const {
    // A folder probe with inode 42 and time 12 s has no size, so it gives "42|-|12.0".
    std::string text = inode ? std::to_string(*inode) : "-";
    text += '|';
    text += size ? std::to_string(*size) : "-";
    text += '|';
    text += modified ? secondsText(*modified) : "-1.0";
    return text;
}

}  // namespace kestrix

// Mixes in every field except `unreadable`, so values that are equal under == always hash the
// same.
std::size_t std::hash<kestrix::FileVersion>::operator()(const kestrix::FileVersion& v) const noexcept {
    std::size_t seed = 0;
    kestrix::detail::hashInto(seed, v.backupRoot);
    kestrix::detail::hashInto(seed, v.backupDate);
    kestrix::detail::hashInto(seed, v.path);
    kestrix::detail::hashInto(seed, v.exists);
    kestrix::detail::hashInto(seed, v.size);
    kestrix::detail::hashInto(seed, v.modified);
    kestrix::detail::hashInto(seed, v.inode);
    kestrix::detail::hashInto(seed, v.isDirectory);
    return seed;
}
