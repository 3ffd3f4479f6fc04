#pragma once

#include "Models/VisibilityType.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvantile {

// The small conversions the sync records share with the coordinators that
// fill them.

// Stored visibility (private 0, public 1, semi-private 2) to the number the
// server speaks (public 0, semi-private 1, private 2).
qint64 wireVisibility(VisibilityType stored);
// The server's number to the stored level; every unknown number reads as
// private, so an item never shows more than its sender meant.
VisibilityType visibilityFromWire(qint64 wire);

// Standard Base64 with "=" fill and no line breaks.
QString encodeBase64(const QByteArray& bytes);
// Strict: only the standard alphabet, length a multiple of four, "=" only as
// fill at the end; anything else gives nothing.
std::optional<QByteArray> decodeBase64Strict(const QString& text);

// "<user>:<resource>:<row id>:<time in decimal>".
QString syncOperationId(const QString& userId, const QString& resource, const QString& rowId,
                        qint64 time);

}  // namespace corvantile
