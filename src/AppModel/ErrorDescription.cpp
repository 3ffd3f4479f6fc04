/*
 * Picks the text that log lines show for an exception.
 */
#include "AppModel/ErrorDescription.h"

#include "Platform/Database/DatabaseError.h"

namespace corvantile {

QString ErrorDescription::of(const std::exception& error) {
    // A dynamic_cast finds database errors; any other exception falls through to what(), read as
    // UTF-8.
    if (const auto* databaseError = dynamic_cast<const db::DatabaseError*>(&error))
        return databaseError->description();
    return QString::fromUtf8(error.what());
}

}  // namespace corvantile
