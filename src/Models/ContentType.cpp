/*
 * Converts a ContentType to and from its stored text. Any type other than image writes "text", and
 * reading accepts only the two exact spellings.
 */
#include "Models/ContentType.h"

namespace corvantile {

QString contentTypeRawValue(ContentType type) {
    return type == ContentType::image ? QStringLiteral("image") : QStringLiteral("text");
}

std::optional<ContentType> contentTypeFromRawValue(const QString& raw) {
    if (raw == QLatin1String("text")) return ContentType::text;
    if (raw == QLatin1String("image")) return ContentType::image;
    return std::nullopt;
}

}  // namespace corvantile
