// Every failure the core reports is a kestrix::Error whose what() is the sentence a user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrix {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown by long operations when their stop token is triggered. Callers treat it as "stopped on
// request", never as a failure to report.
class Cancelled : public Error {
public:
    Cancelled() : Error("Cancelled") {}
};

}  // namespace kestrix
