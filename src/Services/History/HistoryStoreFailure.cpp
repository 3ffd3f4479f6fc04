/*
 * Picks the most readable description of a failure by testing three known error types in turn and
 * falling back to what(). log() wraps that description in the store's single log-line format.
 */
#include "Services/History/HistoryStoreFailure.h"

#include "Platform/Database/DatabaseError.h"
#include "Platform/SystemLog.h"
#include "Security/EncryptionError.h"
#include "Stores/PersistenceSecurityError.h"

namespace corvantile {

QString HistoryStoreFailure::describe(const std::exception& error) {
    if (const auto* e = dynamic_cast<const db::DatabaseError*>(&error)) {
        return e->description();
    }
    if (const auto* e = dynamic_cast<const PersistenceSecurityError*>(&error)) {
        return e->description();
    }
    // In words: the description of most of its cases is only a number.
    if (const auto* e = dynamic_cast<const EncryptionError*>(&error)) {
        return e->reason();
    }
    // Any other exception's what() text is read as UTF-8.
    return QString::fromUtf8(error.what());
}

void HistoryStoreFailure::log(const QString& operation, const std::exception& error) {
    SystemLog::log(
        QStringLiteral("ClipboardHistoryStore: %1 failed — %2").arg(operation, describe(error)));
}

}  // namespace corvantile
