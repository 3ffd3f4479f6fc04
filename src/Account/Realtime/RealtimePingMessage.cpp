/*
 * Writes the client's heartbeat as a JSON object and as the compact UTF-8 text of one text frame.
 */
#include "Account/Realtime/RealtimePingMessage.h"

#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

QJsonObject RealtimePingMessage::toJson() const {
    return JsonObjectWriter()
        .string(QStringLiteral("type"), type)
        .int64(QStringLiteral("client_time"), clientTime)
        .object();
}

QString RealtimePingMessage::encoded() const {
    return QString::fromUtf8(JsonObjectWriter::compact(toJson()));
}

}  // namespace corvantile
