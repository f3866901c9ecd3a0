// A failure of the comparison cache: opening, migrating, reading or writing it.
#pragma once

#include <string>

#include "KestrixKit/Error.h"

namespace kestrix {

class DatabaseError : public Error {
public:
    // `resultCode` is SQLite's (extended) result code, 0 when the failure is not SQLite's own.
    explicit DatabaseError(const std::string& description, int resultCode = 0)
        : Error(description), resultCode_(resultCode) {}

    int resultCode() const { return resultCode_; }

private:
    int resultCode_;
};

}  // namespace kestrix
