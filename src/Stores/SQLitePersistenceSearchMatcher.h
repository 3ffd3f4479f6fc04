#pragma once

// The search's match rule applied to stored columns, without building items:
// a text or title matches when its lowercase holds the lowercased query. The
// results equal those of the rule on opened items (itemMatchesSearch) for
// every stored value; only the work per row differs. Internal to
// SQLitePersistence's sources; one instance per thread.

#include "Security/DataKey.h"
#include "Stores/ClipboardPersisting.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringMatcher>
#include <QStringView>

#include <optional>

struct evp_cipher_ctx_st;

namespace corvantile {
struct ClipboardItem;
class EncryptionKeyStore;
}  // namespace corvantile

namespace corvantile::persistence {

// The rule on opened items: an empty query matches everything; otherwise the
// lowercased text or title holds `loweredQuery`. With `ownTitleOnly`, a
// private item matches by a title of its own alone.
bool itemMatchesSearch(const ClipboardItem& item, const QString& loweredQuery,
                       PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle);

// Whether a text holds a lowercased query once lowercased as QString::toLower
// does, working in buffers that are reused from call to call.
class SearchMatcher {
public:
    explicit SearchMatcher(const QString& loweredQuery);

    bool matchesEverything() const { return m_query.isEmpty(); }
    // UTF-8 text as SQLite holds it; invalid bytes read as QString::fromUtf8
    // reads them.
    bool matchesUtf8(const char* data, qsizetype size);
    // The text in the matcher's own buffer; nothing when `strict` and the
    // bytes are no valid UTF-8. Valid until the next call.
    std::optional<QStringView> decode(const char* data, qsizetype size, bool strict);
    // Lowercases `text`, which must be the view decode() returned, in place.
    bool matchesWide(QStringView text);

    // The canonical standard Base64 form (alphabet, "=" padding at the end,
    // zero bits left over) decoded into `out`; false for anything else, which
    // the general rule then decides.
    static bool decodeSealedBase64(const char* data, qsizetype size, QByteArray& out);

private:
    QString m_query;
    QByteArray m_queryLatin1;
    bool m_queryIsAscii;
    QStringMatcher m_matcher;
    QStringDecoder m_decoder;
    QByteArray m_bytes;
    QString m_wide;
};

// Opens sealed values with the data key, keeping the key scheduled in one
// cipher context between values. The key is loaded at the first value.
class SealedTextOpener {
public:
    explicit SealedTextOpener(EncryptionKeyStore& keys);
    ~SealedTextOpener();
    SealedTextOpener(const SealedTextOpener&) = delete;
    SealedTextOpener& operator=(const SealedTextOpener&) = delete;

    // False when the value is short or does not verify; throws what loading
    // the key throws.
    bool open(const QByteArray& sealed, QByteArray& plaintext);

private:
    EncryptionKeyStore& m_keys;
    std::optional<DataKey> m_key;
    evp_cipher_ctx_st* m_ctx = nullptr;
};

// The rule on a row's stored text and title, as decrypted() would open them:
// a text that is no sealed value, or does not open, or opens to no UTF-8, is
// matched as stored; a title that is no sealed value is matched as stored,
// and a sealed title that does not open is no title.
class RowMatcher {
public:
    RowMatcher(const QString& query, EncryptionKeyStore& keys);
    ~RowMatcher();
    RowMatcher(const RowMatcher&) = delete;
    RowMatcher& operator=(const RowMatcher&) = delete;

    bool matchesEverything() const;
    bool matches(const std::optional<QByteArray>& storedText,
                 const std::optional<QByteArray>& storedTitle);
    // The rule for a private item while only a title of its own may match:
    // the opened title holds the query and does not merely repeat the start
    // of the opened text.
    bool matchesOwnTitle(const std::optional<QByteArray>& storedText,
                         const std::optional<QByteArray>& storedTitle);

private:
    enum class Opened { notSealed, failed, opened };
    // A stored text or title as decrypted() opens it; none for one that is
    // sealed but does not open.
    std::optional<QString> opened(const std::optional<QByteArray>& stored);
    Opened openStored(const QByteArray& stored);
    // Whether a stored text or title holds the query.
    bool storedMatches(const std::optional<QByteArray>& stored);

    QString m_loweredQuery;
    SearchMatcher m_matcher;
    SealedTextOpener m_opener;
    QByteArray m_sealed;
    QByteArray m_plaintext;
};

}  // namespace corvantile::persistence
