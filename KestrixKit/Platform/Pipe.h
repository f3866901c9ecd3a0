// A pipe whose two ends are closed in every program this process starts.
#pragma once

namespace kestrix {

// Fills fds with the read and the write end. Returns false, with errno set, when no pipe could be
// made. Where the system cannot create both ends close-on-exec at once (macOS), a program started
// by another thread in between may inherit them; ChildProcess starts its children with every
// descriptor but their own closed, so that matters only to code that starts programs otherwise.
bool openPipe(int fds[2]);

}  // namespace kestrix
