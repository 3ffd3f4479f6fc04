#include "Security/SecurePathComponent.h"

namespace corvantile {

namespace {

bool isAllowed(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'.' || c == u'_';
}

}  // namespace

bool SecurePathComponent::isValid(const QString& component) {
    if (component.isEmpty()) return false;
    // At most 128 characters (each a single byte, since only ASCII passes
    // the character check below).
    if (component.size() > 128) return false;
    // Neither the folder itself nor its parent.
    if (component == QLatin1String(".") || component == QLatin1String("..")) return false;
    // Only ASCII letters, digits, "-", "." and "_": no separator, no
    // space, nothing a file system could read differently.
    for (QChar c : component)
        if (!isAllowed(c.unicode())) return false;
    return true;
}

const QString& SecurePathComponent::require(const QString& component) {
    if (!isValid(component)) throw SecurePathComponentError();
    return component;
}

}  // namespace corvantile
