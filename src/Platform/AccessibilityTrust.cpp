/*
 * Answers trust by opening an X connection to the named display and checking it for XTEST;
 * requestTrust only repeats that check.
 */
#include "Platform/AccessibilityTrust.h"

#include "Platform/X11ClientConnection.h"

namespace corvantile {

bool AccessibilityTrust::isProcessTrusted(const QByteArray& displayName) {
    auto connection = X11ClientConnection::open(displayName);
    return connection && connection->hasExtension("XTEST");
}

bool AccessibilityTrust::requestTrust(const QByteArray& displayName) {
    return isProcessTrusted(displayName);
}

}  // namespace corvantile
