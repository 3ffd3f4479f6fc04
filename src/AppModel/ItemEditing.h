#pragma once

#include "Models/ClipboardItem.h"
#include "Models/ContentType.h"
#include "Models/DuplicateKeyHasher.h"

#include <QString>

#include <optional>

namespace corvantile {

// The records that the text editor's save produces: the new version of an
// edited card and a new text card, with the titles they take when the title
// field is left empty.
class ItemEditing {
public:
    ItemEditing() = delete;

    // A title left empty is taken from the start of the text.
    static constexpr int derivedTitleLength = 50;

    // Nothing but white space and line breaks.
    static bool isBlank(const QString& text);

    // The typed title, trimmed; when that is empty, a text's first 50
    // characters as typed, and no title for an image.
    static std::optional<QString> editedTitle(ContentType contentType, const QString& titleInput,
                                              const QString& contentInput);
    // The typed title, trimmed; when that is empty, the first 50 characters
    // of the text as typed.
    static QString newTextTitle(const QString& titleInput, const QString& contentInput);

    // The new version of `current` (as stored now): the title, and for a text
    // the typed content with its key. An empty title field keeps a stored
    // title that only repeats the start of the text while the text is
    // unchanged, and takes a new one from a changed text. Every other field
    // stays as stored, except that a text whose words changed loses its rich
    // text, which still holds the old words. An image keeps its bytes where
    // they are stored (none are carried) and its key, since its content did
    // not change.
    static ClipboardItem editedVersion(const ClipboardItem& current, const QString& titleInput,
                                       const QString& contentInput, qint64 nowMs,
                                       const DuplicateKeyHasher& hasher);

    // A public text card typed by `userId` on this computer, for `groupId`,
    // to be stored like a copy (its key is computed from the text).
    static ClipboardItem newTextItem(const QString& userId, const QString& groupId,
                                     const QString& titleInput, const QString& contentInput,
                                     qint64 nowMs, const DuplicateKeyHasher& hasher);
};

}  // namespace corvantile
