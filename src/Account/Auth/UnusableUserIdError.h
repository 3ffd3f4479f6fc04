#pragma once

#include <exception>

namespace corvantile {

// A sign-in answer whose user id cannot own local data: empty, "local", or
// not usable as a folder name. Nothing of the answer is saved.
class UnusableUserIdError : public std::exception {
public:
    const char* what() const noexcept override { return "UnusableUserIdError"; }
};

}  // namespace corvantile
