#include "AppModel/ItemEditing.h"

#include "Models/DeviceInfo.h"
#include "Models/GraphemeText.h"
#include "Models/UUIDv7Generator.h"
#include "Services/OwnApplication.h"

namespace corvantile {

bool ItemEditing::isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

std::optional<QString> ItemEditing::editedTitle(ContentType contentType, const QString& titleInput,
                                                const QString& contentInput) {
    QString title = titleInput.trimmed();
    if (title.isEmpty() && contentType == ContentType::text)
        title = GraphemeText::prefix(contentInput, derivedTitleLength);
    if (title.isEmpty()) return std::nullopt;
    return title;
}

QString ItemEditing::newTextTitle(const QString& titleInput, const QString& contentInput) {
    const QString title = titleInput.trimmed();
    if (!title.isEmpty()) return title;
    return GraphemeText::prefix(contentInput, derivedTitleLength);
}

ClipboardItem ItemEditing::editedVersion(const ClipboardItem& current, const QString& titleInput,
                                         const QString& contentInput, qint64 nowMs,
                                         const DuplicateKeyHasher& hasher) {
    ClipboardItem edited = current;
    edited.sourceFileName = editedTitle(current.contentType, titleInput, contentInput);
    // The editor shows no title that only repeats the start of the text, so
    // an empty field says nothing about it: while the text is unchanged the
    // stored one stays; a changed text takes its title from the new words.
    if (current.contentType == ContentType::text && isBlank(titleInput) && current.sourceFileName &&
        !current.ownTitle() && current.textContent == contentInput)
        edited.sourceFileName = current.sourceFileName;
    edited.lastModifiedAt = nowMs;
    if (current.contentType == ContentType::image) {
        // Recomputing the key would decode the whole image for nothing, and
        // an image not yet downloaded would lose its key.
        if (edited.duplicateKey.isEmpty()) {
            edited.duplicateKey = ClipboardItem::computeDuplicateKey(
                current.contentType, current.textContent, current.imageData, hasher);
        }
        // An absent image leaves the stored one (and its file) untouched.
        edited.imageData.reset();
        return edited;
    }
    edited.textContent = contentInput;
    edited.duplicateKey = ClipboardItem::computeDuplicateKey(current.contentType, contentInput,
                                                             current.imageData, hasher);
    if (current.textContent != contentInput) edited.rtfData.reset();
    return edited;
}

ClipboardItem ItemEditing::newTextItem(const QString& userId, const QString& groupId,
                                       const QString& titleInput, const QString& contentInput,
                                       qint64 nowMs, const DuplicateKeyHasher& hasher) {
    const QString deviceId = DeviceInfo::deviceId();
    const QString deviceOS = DeviceInfo::deviceOS();
    // The empty key makes the record compute it from the text.
    return ClipboardItem(
        UUIDv7Generator::generate(quint64(nowMs)), userId, ContentType::text, contentInput,
        std::nullopt, std::nullopt, std::nullopt, VisibilityType::public_, groupId, 0,
        newTextTitle(titleInput, contentInput), OwnApplication::sourceAppBundleId(), std::nullopt,
        std::nullopt, std::nullopt, deviceOS, deviceId, deviceOS, deviceId, nowMs, nowMs, QString(),
        1, 0, std::nullopt, 0, QStringLiteral("none"), std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, hasher);
}

}  // namespace corvantile
