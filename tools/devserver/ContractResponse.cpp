/*
 * Builds the server's answers: envelope writes a compact JSON object and hands it to bytes, which
 * sets status, Content-Type and body; success is an envelope with code 0 and "ok".
 */
#include "devserver/ContractResponse.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace corvantile::server {

ContractResponse ContractResponse::envelope(qint64 code, const QString& message,
                                            const QJsonValue& data, int status,
                                            std::optional<QString> traceId) {
    QJsonObject object;
    object.insert(QStringLiteral("code"), QJsonValue(code));
    object.insert(QStringLiteral("message"), message);
    // Only an undefined data leaves the key out; a JSON null is still written.
    if (!data.isUndefined()) object.insert(QStringLiteral("data"), data);
    object.insert(QStringLiteral("trace_id"),
                  traceId ? *traceId : QUuid::createUuid().toString(QUuid::Id128));
    return bytes(status, QJsonDocument(object).toJson(QJsonDocument::Compact),
                 QByteArrayLiteral("application/json"));
}

ContractResponse ContractResponse::success(const QJsonValue& data) {
    return envelope(0, QStringLiteral("ok"), data);
}

ContractResponse ContractResponse::bytes(int status, QByteArray body, QByteArray contentType) {
    ContractResponse response;
    response.status = status;
    // An empty content type adds no header field.
    if (!contentType.isEmpty()) response.headers.append({"Content-Type", std::move(contentType)});
    response.body = std::move(body);
    return response;
}

}  // namespace corvantile::server
