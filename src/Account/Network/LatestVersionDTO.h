#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvantile {

// Data of the version answer. "force_update" is an integer (1 marks a
// required update); a JSON boolean there fails the answer.
struct LatestVersionDTO {
    QString platform;
    QString version;
    QString downloadUrl;
    std::optional<qint64> forceUpdate;

    static LatestVersionDTO fromJson(const QJsonValue& value);
};

}  // namespace corvantile
