// The search's match rule on stored columns: opening into reused buffers and
// lowercasing unit by unit, with the general rules of the store as the
// fall-back for every value that is not of the common form.
#include "Stores/SQLitePersistenceSearchMatcher.h"

#include "Models/ClipboardItem.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionKeyStore.h"
#include "Stores/SQLitePersistenceRows.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <limits>
#include <vector>

namespace corvantile {

namespace persistence {

namespace {

// The sentinel of lowerTable(): no UTF-16 unit lowercases to a lone surrogate.
constexpr char16_t kLowersAsWholeText = 0xD800;

// Each UTF-16 unit lowercased on its own exactly as QString::toLower does it;
// kLowersAsWholeText for a surrogate or a letter whose lowercase is longer
// than one unit, which send their text to QString::toLower as a whole.
const char16_t* lowerTable() {
    static const std::vector<char16_t> table = [] {
        std::vector<char16_t> t(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c) {
            if (QChar::isSurrogate(c)) {
                t[c] = kLowersAsWholeText;
                continue;
            }
            const QString lowered = QString(QChar(char16_t(c))).toLower();
            t[c] = lowered.size() == 1 ? lowered.at(0).unicode() : kLowersAsWholeText;
        }
        return t;
    }();
    return table.data();
}

bool isAsciiBytes(const char* data, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(data[i]) > 0x7F) return false;
    return true;
}

// The value of each standard Base64 digit; 0xFF for every other byte.
const std::array<quint8, 256>& base64Values() {
    static const std::array<quint8, 256> values = [] {
        std::array<quint8, 256> v{};
        v.fill(0xFF);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (quint8 i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = i;
        return v;
    }();
    return values;
}

}  // namespace

SearchMatcher::SearchMatcher(const QString& loweredQuery)
    : m_query(loweredQuery),
      m_queryLatin1(loweredQuery.toLatin1()),
      m_queryIsAscii(isAsciiBytes(m_queryLatin1.constData(), m_queryLatin1.size()) &&
                     QString::fromLatin1(m_queryLatin1) == loweredQuery),
      m_matcher(loweredQuery, Qt::CaseSensitive),
      m_decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless) {
    lowerTable();
}

bool SearchMatcher::matchesUtf8(const char* data, qsizetype size) {
    if (m_query.isEmpty()) return true;
    if (isAsciiBytes(data, size)) {
        // The lowercase of ASCII text is ASCII: it cannot hold other letters.
        if (!m_queryIsAscii) return false;
        m_bytes.resize(size);
        char* out = m_bytes.data();
        for (qsizetype i = 0; i < size; ++i) {
            const char c = data[i];
            out[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        }
        return QByteArrayView(m_bytes).indexOf(QByteArrayView(m_queryLatin1)) >= 0;
    }
    const std::optional<QStringView> text = decode(data, size, false);
    return text && matchesWide(*text);
}

std::optional<QStringView> SearchMatcher::decode(const char* data, qsizetype size, bool strict) {
    // Never more UTF-16 units than UTF-8 bytes.
    if (m_wide.size() < size) m_wide.resize(size);
    m_decoder.resetState();
    QChar* begin = m_wide.data();
    QChar* end = m_decoder.appendToBuffer(begin, QByteArrayView(data, size));
    if (strict && m_decoder.hasError()) return std::nullopt;
    return QStringView(begin, end - begin);
}

bool SearchMatcher::matchesWide(QStringView text) {
    const char16_t* table = lowerTable();
    // Lowercased in place: the buffer is ours.
    auto* units = const_cast<char16_t*>(text.utf16());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t lowered = table[units[i]];
        if (lowered == kLowersAsWholeText) {
            // Rare: let Qt lowercase the whole text, from the unit where the
            // unit-by-unit mapping stopped (the lowered start stays as it is).
            const QString rest = QStringView(units + i, text.size() - i).toString().toLower();
            const QString whole = QStringView(units, i).toString() + rest;
            return m_matcher.indexIn(QStringView(whole)) >= 0;
        }
        units[i] = lowered;
    }
    return m_matcher.indexIn(text) >= 0;
}

bool SearchMatcher::decodeSealedBase64(const char* data, qsizetype size, QByteArray& out) {
    // The common, canonical form only; anything else is left to the general
    // rule (sealedValueOfText), which then decides alone.
    if (size == 0 || size % 4 != 0) return false;
    const qsizetype padding = data[size - 1] != '=' ? 0 : data[size - 2] == '=' ? 2 : 1;
    const qsizetype groups = size / 4 - (padding ? 1 : 0);  // those without padding
    out.resize(size / 4 * 3 - padding);
    const std::array<quint8, 256>& values = base64Values();
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    for (qsizetype g = 0; g < groups; ++g, in += 4, o += 3) {
        const quint32 a = values[in[0]], b = values[in[1]], c = values[in[2]], d = values[in[3]];
        if ((a | b | c | d) & 0x80) return false;
        const quint32 v = a << 18 | b << 12 | c << 6 | d;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
    }
    if (padding == 0) return true;
    const quint32 a = values[in[0]], b = values[in[1]];
    const quint32 c = padding == 1 ? values[in[2]] : 0;
    if ((a | b | c) & 0x80) return false;
    const quint32 v = a << 18 | b << 12 | c << 6;
    // The bits the padding leaves over must be zero in the canonical form.
    if ((v & (padding == 2 ? 0xFFFFu : 0xFFu)) != 0) return false;
    o[0] = static_cast<unsigned char>(v >> 16);
    if (padding == 1) o[1] = static_cast<unsigned char>(v >> 8);
    return true;
}

// --- Opening sealed values ------------------------------------------------------

SealedTextOpener::SealedTextOpener(EncryptionKeyStore& keys) : m_keys(keys) {}

SealedTextOpener::~SealedTextOpener() {
    if (m_ctx) EVP_CIPHER_CTX_free(m_ctx);
}

bool SealedTextOpener::open(const QByteArray& sealed, QByteArray& plaintext) {
    if (sealed.size() < BlobCipher::overhead) return false;
    if (!m_ctx) {
        // The key is loaded only once a sealed value shows up; a failing key
        // store fails the search, as every read that opens something.
        m_key.emplace(m_keys.loadOrCreate());
        static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        m_ctx = EVP_CIPHER_CTX_new();
        if (!m_ctx || !cipher ||
            EVP_DecryptInit_ex2(m_ctx, cipher, m_key->data(), nullptr, nullptr) != 1) {
            if (m_ctx) EVP_CIPHER_CTX_free(m_ctx);
            m_ctx = nullptr;
            return false;
        }
    }
    const qsizetype n = sealed.size() - BlobCipher::overhead;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    const unsigned char* body = nonce + BlobCipher::nonceSize;
    plaintext.resize(n);
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    int written = 0;
    int finalLength = 0;
    // Only the nonce changes from value to value: the key stays scheduled.
    const bool ok = n <= std::numeric_limits<int>::max() &&
                    EVP_DecryptInit_ex2(m_ctx, nullptr, nullptr, nonce, nullptr) == 1 &&
                    EVP_DecryptUpdate(m_ctx, out, &written, body, int(n)) == 1 && written == n &&
                    EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_SET_TAG, BlobCipher::tagSize,
                                        const_cast<unsigned char*>(body + n)) == 1 &&
                    EVP_DecryptFinal_ex(m_ctx, out + n, &finalLength) == 1;
    if (!ok) {
        if (n > 0) OPENSSL_cleanse(out, size_t(n));
        return false;
    }
    return true;
}

// --- The match rule on stored columns ---------------------------------------------

RowMatcher::RowMatcher(const QString& query, EncryptionKeyStore& keys)
    // Lowercased, never trimmed: a leading space is part of what is looked for.
    : m_loweredQuery(query.toLower()), m_matcher(m_loweredQuery), m_opener(keys) {}

RowMatcher::~RowMatcher() {
    if (!m_plaintext.isEmpty()) OPENSSL_cleanse(m_plaintext.data(), size_t(m_plaintext.size()));
}

bool RowMatcher::matchesEverything() const {
    return m_matcher.matchesEverything();
}

RowMatcher::Opened RowMatcher::openStored(const QByteArray& stored) {
    const char* data = stored.constData();
    const qsizetype size = stored.size();
    bool sealed = false;
    if (SearchMatcher::decodeSealedBase64(data, size, m_sealed)) {
        sealed = m_sealed.size() >= BlobCipher::overhead;
    } else if (isAsciiBytes(data, size)) {
        if (const std::optional<QByteArray> general =
                sealedValueOfText(QString::fromLatin1(stored))) {
            m_sealed = *general;
            sealed = true;
        }
    }
    if (!sealed) return Opened::notSealed;
    if (!m_opener.open(m_sealed, m_plaintext)) return Opened::failed;
    return Opened::opened;
}

bool RowMatcher::storedMatches(const std::optional<QByteArray>& stored) {
    if (!stored) return false;
    switch (openStored(*stored)) {
        case Opened::notSealed:
            return m_matcher.matchesUtf8(stored->constData(), stored->size());
        case Opened::failed:
            return false;  // a sealed value that does not open is no text
        case Opened::opened:
            break;
    }
    // Opened bytes that are no UTF-8 read as no text, as the list reads them.
    const auto text = m_matcher.decode(m_plaintext.constData(), m_plaintext.size(), true);
    return text && m_matcher.matchesWide(*text);
}

bool RowMatcher::matches(const std::optional<QByteArray>& storedText,
                         const std::optional<QByteArray>& storedTitle) {
    if (matchesEverything()) return true;
    return storedMatches(storedText) || storedMatches(storedTitle);
}

std::optional<QString> RowMatcher::opened(const std::optional<QByteArray>& stored) {
    if (!stored) return std::nullopt;
    switch (openStored(*stored)) {
        case Opened::notSealed:
            return QString::fromUtf8(*stored);
        case Opened::failed:
            return std::nullopt;
        case Opened::opened:
            break;
    }
    const auto text = m_matcher.decode(m_plaintext.constData(), m_plaintext.size(), true);
    if (!text) return std::nullopt;
    return text->toString();
}

bool RowMatcher::matchesOwnTitle(const std::optional<QByteArray>& storedText,
                                 const std::optional<QByteArray>& storedTitle) {
    if (matchesEverything()) return true;
    // Rare (private rows, while locked): the plain rule on opened strings.
    const std::optional<QString> title = opened(storedTitle);
    if (!title || !title->toLower().contains(m_loweredQuery)) return false;
    const std::optional<QString> text = opened(storedText);
    return !ClipboardItem::titleRepeatsText(*title, text ? QStringView(*text) : QStringView());
}

bool itemMatchesSearch(const ClipboardItem& item, const QString& loweredQuery,
                       PrivateItemSearch privateItems) {
    if (loweredQuery.isEmpty()) return true;
    if (privateItems == PrivateItemSearch::ownTitleOnly &&
        item.visibilityType == VisibilityType::private_) {
        const std::optional<QString> title = item.ownTitle();
        return title && title->toLower().contains(loweredQuery);
    }
    if (item.textContent && item.textContent->toLower().contains(loweredQuery)) return true;
    return item.sourceFileName && item.sourceFileName->toLower().contains(loweredQuery);
}

}  // namespace persistence

}  // namespace corvantile
