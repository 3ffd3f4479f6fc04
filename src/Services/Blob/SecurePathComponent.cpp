#include "Services/Blob/SecurePathComponent.h"

namespace corvantile {

namespace {

bool isAllowed(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'.' || c == u'_';
}

}  // namespace

bool SecurePathComponent::isValid(const QString& component) {
    // 1. Not empty.
    if (component.isEmpty()) return false;
    // 2. At most 128 characters (all single-byte once rule 4 holds).
    if (component.size() > 128) return false;
    // 3. Neither the folder itself nor its parent.
    if (component == QLatin1String(".") || component == QLatin1String("..")) return false;
    // 4. Only ASCII letters, digits, "-", "." and "_": no separator, no
    //    space, nothing a file system could read differently.
    for (QChar c : component)
        if (!isAllowed(c.unicode())) return false;
    return true;
}

const QString& SecurePathComponent::require(const QString& component) {
    if (!isValid(component)) throw SecurePathComponentError();
    return component;
}

}  // namespace corvantile
