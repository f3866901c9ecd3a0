/*
 * Makes a close-on-exec pipe: in one call on Linux, elsewhere by flagging each end after the pipe
 * is created.
 */
#include "KestrixKit/Platform/Pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrix {

bool openPipe(int fds[2]) {
#ifdef __linux__
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    if (::pipe(fds) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
            // Saved so that the closes below cannot overwrite the fcntl error the caller sees.
            const int code = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            errno = code;
            return false;
        }
    }
    return true;
#endif
}

}  // namespace kestrix
