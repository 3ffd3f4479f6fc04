#pragma once

#include "Services/History/HistoryProblem.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>

namespace corvantile::test {

// The problem `call` threw, as the history tells it to the user; a call that
// throws nothing is a failure of the test.
inline std::optional<HistoryProblem> problemOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return HistoryProblem::of(error);
    }
    ADD_FAILURE() << "nothing thrown";
    return std::nullopt;
}

}  // namespace corvantile::test
