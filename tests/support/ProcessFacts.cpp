/*
 * Answers the process and descriptor questions of ProcessFacts.h from /proc on Linux and from
 * sysctl and /dev/fd on macOS. On Linux one helper, readStat, parses a process's stat line for
 * both processGone and childProcessCount. When a source cannot be read, each function gives the
 * empty answer: no descriptors, no children, or a process that is gone.
 */
#include "tests/support/ProcessFacts.h"

#include <dirent.h>
#include <unistd.h>

#ifdef __APPLE__
#include <sys/proc.h>
#include <sys/sysctl.h>

#include <vector>
#else
#include <fstream>
#include <sstream>
#include <string>
#endif

namespace kestrix::test {

namespace {

#ifndef __APPLE__
// The state letter and parent of a process, from /proc/<pid>/stat; false when it is gone.
bool readStat(const std::string& pid, char& state, std::string& parent) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The command name in parentheses may hold spaces or ')', so fields are read after the last
    // ')': "12 (a b) S 1" leaves "S 1", giving state 'S' and parent "1".
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.size() <= close + 2) return false;
    std::istringstream rest(line.substr(close + 2));
    std::string letter;
    rest >> letter >> parent;
    state = letter.empty() ? '?' : letter[0];
    return true;
}
#endif

}  // namespace

int openDescriptorCount() {
#ifdef __APPLE__
    const char* folder = "/dev/fd";
#else
    const char* folder = "/proc/self/fd";
#endif
    int count = 0;
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d)) {
            // Skips the "." and ".." entries; descriptor entries are numbers.
            if (e->d_name[0] != '.') ++count;
        }
        closedir(d);
    }
    return count;
}

bool processGone(pid_t pid) {
#ifdef __APPLE__
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
    kinfo_proc info{};
    size_t size = sizeof info;
    // A failed call or an empty answer means there is no such process.
    if (sysctl(name, 4, &info, &size, nullptr, 0) != 0 || size == 0) return true;
    return info.kp_proc.p_stat == SZOMB;
#else
    char state = '?';
    std::string parent;
    if (!readStat(std::to_string(pid), state, parent)) return true;
    return state == 'Z' || state == 'X';
#endif
}

int childProcessCount() {
    int count = 0;
#ifdef __APPLE__
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
    size_t size = 0;
    if (sysctl(name, 3, nullptr, &size, nullptr, 0) != 0) return 0;
    // The first call only sizes the table; 16 spare entries leave room for processes started
    // between the calls, and the resize keeps only the entries filled.
    std::vector<kinfo_proc> all(size / sizeof(kinfo_proc) + 16);
    size = all.size() * sizeof(kinfo_proc);
    if (sysctl(name, 3, all.data(), &size, nullptr, 0) != 0) return 0;
    all.resize(size / sizeof(kinfo_proc));
    for (const kinfo_proc& p : all) {
        if (p.kp_eproc.e_ppid == getpid()) ++count;
    }
#else
    const std::string self = std::to_string(getpid());
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            char state = '?';
            std::string parent;
            if (readStat(e->d_name, state, parent) && parent == self) ++count;
        }
        closedir(d);
    }
#endif
    return count;
}

}  // namespace kestrix::test
