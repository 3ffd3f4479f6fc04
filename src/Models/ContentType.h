#pragma once

#include <QString>

#include <optional>

namespace corvantile {

// What an item holds. The raw value is also the stored TEXT form.
enum class ContentType { text, image };

QString contentTypeRawValue(ContentType type);
// Nothing for any text other than "text" and "image" (exact match).
std::optional<ContentType> contentTypeFromRawValue(const QString& raw);

}  // namespace corvantile
