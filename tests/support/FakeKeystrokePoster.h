#pragma once

#include "Platform/KeystrokePoster.h"

#include <atomic>

namespace corvantile::test {

// Counts the paste keystrokes instead of posting them.
class FakeKeystrokePoster final : public KeystrokePoster {
public:
    bool postPasteKeystroke() override {
        ++m_posted;
        return m_succeeds.load();
    }
    int postedCount() const { return m_posted.load(); }
    void setSucceeds(bool succeeds) { m_succeeds = succeeds; }

private:
    std::atomic<int> m_posted{0};
    std::atomic<bool> m_succeeds{true};
};

}  // namespace corvantile::test
