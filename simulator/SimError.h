// A failure of the simulator; what() is the message printed to the user.
#pragma once

#include "KestrixKit/Error.h"

namespace kestrix::sim {

class SimError : public Error {
public:
    using Error::Error;
};

}  // namespace kestrix::sim
