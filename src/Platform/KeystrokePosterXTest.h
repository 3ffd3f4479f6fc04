#pragma once

#include "Platform/KeystrokePoster.h"

#include <QByteArray>

#include <memory>
#include <mutex>

namespace corvantile {

class X11ClientConnection;

// Ctrl+V through the XTEST extension on a connection of its own, opened on
// first use (and again after a failure, so a server that comes later works).
class KeystrokePosterXTest final : public KeystrokePoster {
public:
    explicit KeystrokePosterXTest(QByteArray displayName = {});
    ~KeystrokePosterXTest() override;

    bool postPasteKeystroke() override;

private:
    QByteArray m_displayName;
    std::mutex m_mutex;
    std::unique_ptr<X11ClientConnection> m_connection;
};

}  // namespace corvantile
