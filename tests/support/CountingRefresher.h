#pragma once

#include "Account/Network/TokenRefreshing.h"

#include <QCoro/QCoroTask>

namespace corvantile::test {

// Stands between the API client and a refresher and counts who asked, so a
// test can wait until every caller has joined a refresh.
class CountingRefresher final : public TokenRefreshing {
public:
    explicit CountingRefresher(TokenRefreshing& real) : m_real(real) {}

    QCoro::Task<AuthCredentials> refresh() override {
        ++calls;
        return m_real.refresh();
    }

    int calls = 0;

private:
    TokenRefreshing& m_real;
};

}  // namespace corvantile::test
