#pragma once

// One sealed value of a stored item damaged the way a failing disk does it:
// one byte flipped inside the sealed bytes, so the value no longer opens
// while everything around it still does.

#include "Platform/Database/Connection.h"
#include "Security/BlobCipher.h"
#include "Security/LocalBlobStore.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace corvantile::test {

enum class SealedField { text, title, richText, thumbnail, pictureFile };

inline const char* sealedFieldName(SealedField field) {
    switch (field) {
        case SealedField::text:
            return "text";
        case SealedField::title:
            return "title";
        case SealedField::richText:
            return "rich text";
        case SealedField::thumbnail:
            return "thumbnail";
        case SealedField::pictureFile:
            return "picture file";
    }
    return "?";
}

// The sealed bytes with one byte past the nonce flipped.
inline QByteArray flippedSealedBytes(QByteArray sealed) {
    EXPECT_GT(sealed.size(), BlobCipher::overhead) << "no sealed value";
    if (sealed.size() <= BlobCipher::overhead) return sealed;
    sealed[BlobCipher::nonceSize + 1] = char(sealed[BlobCipher::nonceSize + 1] ^ 0x01);
    return sealed;
}

// Damages `field` of item `id` in place: the column through `raw` (a text
// column holds its sealed bytes as Base64), the picture file under `blobs`.
inline void damageSealedField(db::Connection& raw, const LocalBlobStore& blobs,
                              const QString& userId, const QString& id, SealedField field) {
    if (field == SealedField::pictureFile) {
        QFile file(blobs.url(userId, id).value_or(QString()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << "no picture file";
        const QByteArray damaged = flippedSealedBytes(file.readAll());
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(damaged), damaged.size());
        return;
    }
    const bool isText = field == SealedField::text || field == SealedField::title;
    const QString column = field == SealedField::text       ? QStringLiteral("text_content")
                           : field == SealedField::title    ? QStringLiteral("source_file_name")
                           : field == SealedField::richText ? QStringLiteral("rtf_data")
                                                            : QStringLiteral("thumbnail_data");
    const auto stored = raw.queryValue(
        QStringLiteral("SELECT %1 FROM clipboard_items WHERE id = ? AND user_id = ?").arg(column),
        {id, userId});
    ASSERT_TRUE(stored && !stored->isNull()) << "nothing stored in " << column.toStdString();
    if (isText) {
        const QByteArray sealed = QByteArray::fromBase64(stored->toText().toLatin1());
        raw.execute(QStringLiteral("UPDATE clipboard_items SET %1 = ? WHERE id = ? AND user_id = ?")
                        .arg(column),
                    {QString::fromLatin1(flippedSealedBytes(sealed).toBase64()), id, userId});
        return;
    }
    raw.execute(QStringLiteral("UPDATE clipboard_items SET %1 = ? WHERE id = ? AND user_id = ?")
                    .arg(column),
                {flippedSealedBytes(stored->toBlob()), id, userId});
}

}  // namespace corvantile::test
