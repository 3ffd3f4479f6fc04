#pragma once

// Stand-ins for the desktop's event sources of the sync scheduler: the test
// says when an application became active or the computer woke.

#include "Platform/ApplicationActivationSource.h"
#include "Platform/SystemWakeSource.h"

namespace corvantile::test {

class FakeApplicationActivationSource final : public ApplicationActivationSource {
    Q_OBJECT

public:
    bool start() override {
        ++starts;
        return true;
    }
    void activate() { emit applicationActivated(); }

    int starts = 0;
};

class FakeSystemWakeSource final : public SystemWakeSource {
    Q_OBJECT

public:
    bool isWatching() const override { return true; }
    void wake() { emit didWake(); }
};

}  // namespace corvantile::test
