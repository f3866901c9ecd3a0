// The times of a `struct stat`, whose member names differ between systems (st_mtim on Linux,
// st_mtimespec on macOS). Every reader of file times goes through these.
#pragma once

#include <sys/stat.h>

#include <ctime>

namespace kestrix::FileTimes {

inline const timespec& accessed(const struct stat& st) {
#ifdef __APPLE__
    return st.st_atimespec;
#else
    return st.st_atim;
#endif
}

inline const timespec& modified(const struct stat& st) {
#ifdef __APPLE__
    return st.st_mtimespec;
#else
    return st.st_mtim;
#endif
}

// When the inode last changed (contents, owner, mode, links).
inline const timespec& changed(const struct stat& st) {
#ifdef __APPLE__
    return st.st_ctimespec;
#else
    return st.st_ctim;
#endif
}

inline bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace kestrix::FileTimes
