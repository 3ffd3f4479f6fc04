#pragma once

#include <exception>

namespace corvantile {

// Thrown when the caller's stop token ended a wait or a transfer: the work was
// abandoned on request, nothing more is sent.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "CancellationError"; }
};

}  // namespace corvantile
