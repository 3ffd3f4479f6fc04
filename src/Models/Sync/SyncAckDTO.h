#pragma once

#include "Models/Sync/ItemRecordDTO.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvantile {

// The server's answer to one change of a push (items, groups, settings).
struct SyncAckDTO {
    QString clientOpId;
    QString pk;
    QString status;
    std::optional<qint64> version;
    std::optional<qint64> code;
    std::optional<QString> message;
    std::optional<ItemRecordDTO> serverItem;

    static SyncAckDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
