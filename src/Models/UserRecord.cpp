/*
 * Maps a row of the "users" table to a UserRecord and back. columnNames, fromRow and columnValues
 * all keep the order user_id, email, last_login_at, so the values line up with the names.
 */
#include "Models/UserRecord.h"

#include "Models/RowDecoder.h"

namespace corvantile {

const QStringList& UserRecord::columnNames() {
    static const QStringList names{QStringLiteral("user_id"), QStringLiteral("email"),
                                   QStringLiteral("last_login_at")};
    return names;
}

UserRecord UserRecord::fromRow(const db::Row& row) {
    const RowDecoder d(row, QStringLiteral("UserRecord"));
    UserRecord user;
    user.userId = d.text(QStringLiteral("user_id"));
    user.email = d.text(QStringLiteral("email"));
    user.lastLoginAt = d.integer(QStringLiteral("last_login_at"));
    return user;
}

std::vector<db::SqlValue> UserRecord::columnValues() const {
    return {userId, email, lastLoginAt};
}

}  // namespace corvantile
