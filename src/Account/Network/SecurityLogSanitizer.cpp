/*
 * Reduces errors and request paths to short forms that are fit for the log. errorCode() first
 * tests the error against the types that carry a numeric or own code, then falls back to a table
 * of fixed names. The exception_ptr overload rethrows the exception to reach the same test. path()
 * refuses anything shaped like a URL, a network path or a file path, and otherwise cuts off the
 * query.
 */
#include "Account/Network/SecurityLogSanitizer.h"

#include "Account/Auth/KeychainStore.h"
#include "Account/Auth/SessionChangedError.h"
#include "Account/Auth/UnusableUserIdError.h"
#include "Account/Network/APITransportError.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/CancellationError.h"
#include "Account/Network/URLError.h"
#include "Account/Sync/SyncAPIError.h"
#include "Account/Sync/SyncError.h"
#include "Models/Json/JsonDecodingError.h"
#include "Models/RecordDecodingError.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/SecretStore.h"
#include "Security/EncryptionError.h"
#include "Security/SecurePathComponentError.h"
#include "Stores/PersistenceSecurityError.h"

namespace corvantile {

namespace {

template <typename Error>
bool is(const std::exception& error) {
    // True when the error is of type Error or derives from it, because dynamic_cast also matches
    // subclasses.
    return dynamic_cast<const Error*>(&error) != nullptr;
}

// The log names of the program's other errors; a type of a library or of the
// platform has no name here and logs as "unknown".
QString fixedName(const std::exception& error) {
    // The tests run in this order and the first match wins, so a type deriving from two listed
    // types gets the earlier name.
    if (is<KeychainStore::KeychainError>(error)) return QStringLiteral("KeychainError");
    if (is<SecretStoreError>(error)) return QStringLiteral("SecretStoreError");
    if (is<JsonDecodingError>(error)) return QStringLiteral("JsonDecodingError");
    if (is<SessionChangedError>(error)) return QStringLiteral("SessionChangedError");
    if (is<CancellationError>(error)) return QStringLiteral("CancellationError");
    if (is<UnusableUserIdError>(error)) return QStringLiteral("UnusableUserIdError");
    if (is<SyncError>(error)) return QStringLiteral("SyncError");
    if (is<EncryptionError>(error)) return QStringLiteral("EncryptionError");
    if (is<PersistenceSecurityError>(error)) return QStringLiteral("PersistenceSecurityError");
    if (is<db::DatabaseError>(error)) return QStringLiteral("DatabaseError");
    if (is<RecordDecodingError>(error)) return QStringLiteral("RecordDecodingError");
    if (is<SecurePathComponentError>(error)) return QStringLiteral("SecurePathComponentError");
    return QStringLiteral("unknown");
}

}  // namespace

QString SecurityLogSanitizer::errorCode(const std::exception& error) {
    // The coded kinds are tried before the fixed names. The code keeps its sign, so a URLError
    // with code -1001 logs as "url--1001".
    if (const auto* url = dynamic_cast<const URLError*>(&error))
        return QStringLiteral("url-%1").arg(url->code());
    if (const auto* auth = dynamic_cast<const AuthAPIError*>(&error))
        return QStringLiteral("auth-%1").arg(auth->rawCode());
    if (const auto* sync = dynamic_cast<const SyncAPIError*>(&error))
        return QStringLiteral("sync-%1").arg(sync->rawCode());
    if (const auto* transport = dynamic_cast<const APITransportError*>(&error))
        return transport->code();
    return fixedName(error);
}

QString SecurityLogSanitizer::errorCode(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("unknown");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return errorCode(caught);
    } catch (...) {
        // A thrown value that is not a std::exception, such as an int, has no type to test.
        return QStringLiteral("unknown");
    }
}

QString SecurityLogSanitizer::path(const QString& path) {
    const QString invalid = QStringLiteral("invalid-path");
    // A value with a scheme, a leading "//", a file: prefix or a backslash is replaced whole, so
    // no part of a host or a local path is logged.
    if (path.isEmpty() || path.startsWith(QStringLiteral("//")) ||
        path.contains(QStringLiteral("://")) ||
        path.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive) || path.contains(u'\\'))
        return invalid;
    // Example: "sync/pull?since=5" splits into "sync/pull" and "since=5" and gives "sync/pull". A
    // lone "?" splits into two empty pieces and falls through to "invalid-path".
    for (const QString& piece : path.split(u'?'))
        if (!piece.isEmpty()) return piece;
    return invalid;
}

}  // namespace corvantile
