#pragma once

#include "Platform/Database/Row.h"
#include "Platform/Database/SqlValue.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace corvantile {

// One pull cursor or one-time marker of the sync engine (table "sync_state"),
// identified by (userId, resource).
struct SyncStateRecord {
    struct Columns {
        static constexpr const char* userId = "user_id";
        static constexpr const char* resource = "resource";
        static constexpr const char* lastPulledAt = "last_pulled_at";
        static constexpr const char* lastCursor = "last_cursor";
    };

    static const QStringList& columnNames();

    QString userId;
    QString resource;
    qint64 lastPulledAt = 0;
    qint64 lastCursor = 0;

    // Strict decoding; throws RecordDecodingError.
    static SyncStateRecord fromRow(const db::Row& row);
    std::vector<db::SqlValue> columnValues() const;

    bool operator==(const SyncStateRecord& other) const = default;
};

}  // namespace corvantile
