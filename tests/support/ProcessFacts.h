// What a test asks the system about processes and descriptors, where Linux and macOS answer
// differently (/proc there, sysctl and /dev/fd here).
#pragma once

#include <sys/types.h>

namespace kestrix::test {

// Descriptors this process has open now (the listing's own included).
int openDescriptorCount();

// True when `pid` no longer runs: it is gone, or it ended and waits to be reaped.
bool processGone(pid_t pid);

// Children of this process that still exist, running or unreaped.
int childProcessCount();

}  // namespace kestrix::test
