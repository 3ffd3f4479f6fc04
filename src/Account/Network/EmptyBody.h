#pragma once

#include <QJsonObject>

namespace corvantile {

// A body without fields: {} (the sign-out request).
struct EmptyBody {
    QJsonObject toJson() const { return {}; }
};

}  // namespace corvantile
