#pragma once

#include "Platform/Database/Row.h"
#include "Platform/Database/SqlValue.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace corvantile {

// An account that signed in on this device (table "users").
struct UserRecord {
    static const QStringList& columnNames();

    QString userId;
    QString email;
    qint64 lastLoginAt = 0;

    // Strict decoding; throws RecordDecodingError.
    static UserRecord fromRow(const db::Row& row);
    std::vector<db::SqlValue> columnValues() const;

    bool operator==(const UserRecord& other) const = default;
};

}  // namespace corvantile
