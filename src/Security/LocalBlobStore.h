#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvantile {

// Sealed full-size images beside the database: <root>/<user id>/<item id>.blob,
// one file per item, written atomically (temporary file in the same folder,
// then rename), files 0600 in folders 0700. The bytes are opaque here.
class LocalBlobStore {
public:
    explicit LocalBlobStore(QString root);

    // "local_blobs" in the application data folder. Throws std::runtime_error
    // when that folder cannot be had.
    static QString defaultRoot();

    const QString& root() const { return m_root; }

    // The file of an item, or nothing when either id fails the path rule. The
    // file system is not touched.
    std::optional<QString> url(const QString& userId, const QString& itemId) const;
    // Writes (or replaces) the file. Throws SecurePathComponentError for an
    // invalid id before touching anything; std::runtime_error when a folder is
    // unsafe (a symlink, another owner) or a folder or the file cannot be written.
    void store(const QString& userId, const QString& itemId, const QByteArray& cipherBytes) const;
    // Removes the file; silent when it is missing, cannot be removed, or an id
    // is invalid. The user's folder stays.
    void remove(const QString& userId, const QString& itemId) const;

private:
    QString m_root;
};

}  // namespace corvantile
