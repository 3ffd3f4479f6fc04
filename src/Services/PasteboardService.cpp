#include "Services/PasteboardService.h"

#include "Models/ByteCountText.h"

#include "Models/ClipboardGroup.h"
#include "Models/DeviceInfo.h"
#include "Models/PictureFacts.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/BoundedImageReader.h"
#include "Platform/Clock.h"
#include "Platform/FrontApplication.h"
#include "Platform/Pasteboard.h"
#include "Platform/SystemLog.h"
#include "Security/EncryptionKeyStore.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {

namespace {

// Reads a regular file whole. Anything else (a FIFO or a device behind a
// copied name would block the reader or never end) gives nothing, and so does
// a file of more than maxBytes; `tooLarge` (when given) then learns its size.
std::optional<QByteArray> readRegularFile(const QString& path, std::optional<qint64> maxBytes,
                                          qint64* tooLarge = nullptr) {
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        (maxBytes && status.st_size > *maxBytes)) {
        if (tooLarge && S_ISREG(status.st_mode) && maxBytes && status.st_size > *maxBytes)
            *tooLarge = qint64(status.st_size);
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // The file can grow between the check and the read.
    QByteArray bytes = maxBytes ? file.read(*maxBytes + 1) : file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    if (maxBytes && bytes.size() > *maxBytes) {
        if (tooLarge) *tooLarge = bytes.size();
        return std::nullopt;
    }
    return bytes;
}

// A picture this program reads: a raster format it keeps, whose header
// declares a size within BoundedImageReader's budget. Only the header is read.
bool readsAsImage(const QByteArray& data) {
    return BoundedImageReader(data).isReadable();
}

// Whether an offered type is one of the raster formats kept (PNG, JPEG, GIF,
// BMP, TIFF, WebP), under its usual name or an older one some programs still
// offer; case does not count. The bytes name the format that is read.
bool isKeptImageType(const QString& type) {
    static const QStringList types = {
        QStringLiteral("image/png"),   QStringLiteral("image/jpeg"),
        QStringLiteral("image/jpg"),   QStringLiteral("image/pjpeg"),
        QStringLiteral("image/gif"),   QStringLiteral("image/bmp"),
        QStringLiteral("image/x-bmp"), QStringLiteral("image/x-ms-bmp"),
        QStringLiteral("image/tiff"),  QStringLiteral("image/webp")};
    return types.contains(type, Qt::CaseInsensitive);
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

PasteboardService::PasteboardService(std::shared_ptr<Pasteboard> pasteboard,
                                     EncryptionKeyStore& keys, Clock& clock,
                                     std::shared_ptr<FrontApplication> frontApplication)
    : m_pasteboard(std::move(pasteboard)),
      m_keys(keys),
      m_clock(clock),
      m_frontApplication(frontApplication ? std::move(frontApplication)
                                          : FrontApplication::shared()) {}

const QStringList& PasteboardService::imageFileExtensions() {
    static const QStringList extensions = {QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                           QStringLiteral("png"),  QStringLiteral("gif"),
                                           QStringLiteral("tiff"), QStringLiteral("tif"),
                                           QStringLiteral("bmp"),  QStringLiteral("heic"),
                                           QStringLiteral("heif"), QStringLiteral("webp")};
    return extensions;
}

const QStringList& PasteboardService::textFileExtensions() {
    static const QStringList extensions = {QStringLiteral("md"), QStringLiteral("txt")};
    return extensions;
}

// --- Reading ---

std::optional<ClipboardItem> PasteboardService::makeClipboardItem() {
    try {
        return readClipboardItem();
    } catch (const Pasteboard::ReadTooLarge& tooLarge) {
        // Kept whole or not at all; the line says how large, never what.
        SystemLog::log(
            QStringLiteral(
                "PasteboardService: skipped a copy over the size limit (%1 bytes or more)")
                .arg(tooLarge.byteCount()));
        return std::nullopt;
    }
}

std::optional<ClipboardItem> PasteboardService::readClipboardItem() {
    // The source application, carried by every item built below.
    const std::optional<QString> sourceApp = m_frontApplication->bundleIdentifier();
    // Only the list of types is asked for up front; each source below reads
    // just the one type it needs.
    const QStringList types = m_pasteboard->types();
    if (types.isEmpty()) return std::nullopt;
    // A secret its owner marked (a password manager's copy) is never read,
    // let alone kept or synced.
    if (isMarkedSecret(types)) {
        SystemLog::log(
            QStringLiteral("PasteboardService: skipped a copy marked secret by its owner"));
        return std::nullopt;
    }
    QStringList tried;
    // The first kind on offer wins, in this order: copied files, image objects,
    // TIFF, PNG, then text.
    if (auto item = itemFromCopiedFiles(types, sourceApp)) return item;
    // Image objects: the first raster image type kept that is on offer.
    if (auto item = itemFromImageObjects(types, tried, sourceApp)) return item;
    if (auto item = itemFromImageType(Pasteboard::tiffType(), types, tried, sourceApp)) return item;
    if (auto item = itemFromImageType(Pasteboard::pngType(), types, tried, sourceApp)) return item;
    // Text, with its rich-text form when there is one.
    if (auto item = itemFromText(types, sourceApp)) return item;
    // Nothing this program keeps.
    return std::nullopt;
}

bool PasteboardService::isMarkedSecret(const QStringList& types) {
    if (!types.contains(Pasteboard::passwordManagerHintType())) return false;
    const auto hint = m_pasteboard->data(Pasteboard::passwordManagerHintType());
    return hint && hint->trimmed() == Pasteboard::secretHint();
}

QList<QString> PasteboardService::copiedFilePaths(const QStringList& types) {
    std::optional<QByteArray> list;
    bool hasVerbLine = false;
    if (types.contains(Pasteboard::uriListType())) {
        list = m_pasteboard->data(Pasteboard::uriListType());
    } else if (types.contains(Pasteboard::gnomeCopiedFilesType())) {
        list = m_pasteboard->data(Pasteboard::gnomeCopiedFilesType());
        hasVerbLine = true;
    } else if (types.contains(Pasteboard::mateCopiedFilesType())) {
        list = m_pasteboard->data(Pasteboard::mateCopiedFilesType());
        hasVerbLine = true;
    }
    QList<QString> paths;
    if (!list) return paths;
    QList<QByteArray> lines = list->split('\n');
    // The file managers' own types begin with "copy" or "cut".
    if (hasVerbLine && !lines.isEmpty()) lines.removeFirst();
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QUrl url(QString::fromUtf8(line));
        // A URL that is no local file is passed over.
        if (!url.isLocalFile()) continue;
        if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) continue;
        paths.append(url.toLocalFile());
    }
    return paths;
}

std::optional<ClipboardItem> PasteboardService::itemFromCopiedFiles(
    const QStringList& types, const std::optional<QString>& sourceApp) {
    for (const QString& path : copiedFilePaths(types)) {
        if (auto item = itemFromFile(path, sourceApp)) return item;
    }
    return std::nullopt;
}

std::optional<ClipboardItem> PasteboardService::itemFromFile(
    const QString& path, const std::optional<QString>& sourceApp) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QString extension = info.suffix().toLower();
    if (imageFileExtensions().contains(extension)) {
        auto bytes = readRegularFile(path, maxImageFileBytes);
        if (!bytes || !readsAsImage(*bytes)) return std::nullopt;
        return makeImageItem(*bytes, name, sourceApp);
    }
    if (textFileExtensions().contains(extension)) {
        qint64 tooLarge = 0;
        auto bytes = readRegularFile(path, Pasteboard::maxReadBytes, &tooLarge);
        if (tooLarge > 0) throw Pasteboard::ReadTooLarge(tooLarge);
        if (!bytes) return std::nullopt;
        auto text = strictUtf8(*bytes);
        if (!text || text->isEmpty()) return std::nullopt;
        return makeTextItem(*text, std::nullopt, name, sourceApp);
    }
    return std::nullopt;
}

std::optional<ClipboardItem> PasteboardService::itemFromImageObjects(
    const QStringList& types, QStringList& tried, const std::optional<QString>& sourceApp) {
    for (const QString& type : types) {
        // A vector picture (or any format not kept) is passed over for a
        // raster one offered beside it.
        if (!isKeptImageType(type)) continue;
        // Only the first kept image on offer counts, taken as its bytes stand.
        tried.append(type);
        auto bytes = m_pasteboard->data(type);
        if (!bytes || !readsAsImage(*bytes)) return std::nullopt;
        return makeImageItem(*bytes, pastedImageTitle(bytes->size()), sourceApp);
    }
    return std::nullopt;
}

std::optional<ClipboardItem> PasteboardService::itemFromImageType(
    const QString& type, const QStringList& types, QStringList& tried,
    const std::optional<QString>& sourceApp) {
    if (!types.contains(type) || tried.contains(type)) return std::nullopt;
    tried.append(type);
    auto bytes = m_pasteboard->data(type);
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    return makeImageItem(*bytes, pastedImageTitle(bytes->size()), sourceApp);
}

std::optional<ClipboardItem> PasteboardService::itemFromText(
    const QStringList& types, const std::optional<QString>& sourceApp) {
    if (!types.contains(Pasteboard::plainTextType())) return std::nullopt;
    auto text = m_pasteboard->string();
    if (!text) return std::nullopt;
    std::optional<QByteArray> rtf;
    if (types.contains(Pasteboard::rtfType())) {
        rtf = m_pasteboard->data(Pasteboard::rtfType());
    } else if (types.contains(Pasteboard::applicationRtfType())) {
        rtf = m_pasteboard->data(Pasteboard::applicationRtfType());
    }
    return makeTextItem(*text, std::move(rtf), ClipboardItem::extractTitle(*text), sourceApp);
}

// --- Building items ---

QString PasteboardService::pastedImageTitle(qint64 byteCount) {
    // Spelt as the card's footer spells the same count.
    return QStringLiteral("图片（") + byteCountText(byteCount) + QStringLiteral("）");
}

ClipboardItem PasteboardService::makeImageItem(const QByteArray& data, std::optional<QString> title,
                                               const std::optional<QString>& sourceApp) const {
    // The thumbnail, the size and the key's fingerprint from one decode.
    PictureFacts facts = PictureFacts::of(data, thumbnailMaxSize);
    return makeItem(ContentType::image, std::nullopt, data, std::nullopt,
                    std::move(facts.thumbnail), std::move(title), sourceApp, facts.pixelSize,
                    data.size(), facts.duplicateKey());
}

ClipboardItem PasteboardService::makeTextItem(const QString& text, std::optional<QByteArray> rtf,
                                              std::optional<QString> title,
                                              const std::optional<QString>& sourceApp) const {
    return makeItem(ContentType::text, text, std::nullopt, std::move(rtf), std::nullopt,
                    std::move(title), sourceApp, std::nullopt, std::nullopt, QString());
}

ClipboardItem PasteboardService::makeItem(
    ContentType contentType, std::optional<QString> text, std::optional<QByteArray> image,
    std::optional<QByteArray> rtf, std::optional<QByteArray> thumbnail,
    std::optional<QString> title, const std::optional<QString>& sourceApp,
    std::optional<std::pair<qint64, qint64>> size, std::optional<qint64> byteCount,
    QString duplicateKey) const {
    const QString deviceId = DeviceInfo::deviceId();
    const qint64 createdAt = m_clock.nowMs();
    const qint64 lastModifiedAt = m_clock.nowMs();
    // An empty duplicate key makes the item compute its own; only a text
    // needs the data key for it.
    const DuplicateKeyHasher hasher =
        contentType == ContentType::text ? m_keys.duplicateKeyHasher() : DuplicateKeyHasher();
    return ClipboardItem(
        UUIDv7Generator::generate(), QString(), contentType, std::move(text), std::move(image),
        std::move(rtf), std::move(thumbnail), VisibilityType::public_,
        ClipboardGroup::systemTemporaryId(), 0, std::move(title), sourceApp,
        size ? std::optional<qint64>(size->first) : std::nullopt,
        size ? std::optional<qint64>(size->second) : std::nullopt, byteCount,
        DeviceInfo::deviceOS(), deviceId, DeviceInfo::deviceOS(), deviceId, createdAt,
        lastModifiedAt, std::move(duplicateKey), 1, 0, std::nullopt, 0, QStringLiteral("none"),
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, hasher);
}

// --- Writing ---

QString PasteboardService::imageTypeForSignature(const QByteArray& data) {
    const QByteArray format = BoundedImageReader::formatOf(data);
    // Each format read is offered under "image/" and its name.
    if (format.isEmpty()) return Pasteboard::tiffType();
    return QStringLiteral("image/") + QString::fromLatin1(format);
}

void PasteboardService::markSecretWhenProtected(
    const ClipboardItem& item, QList<Pasteboard::Representation>& representations) {
    // A private or semi-private card is as secret as a password manager's
    // copy: other clipboard histories on the desktop are asked not to keep it.
    if (item.visibilityType == VisibilityType::public_ || representations.isEmpty()) return;
    representations.append({Pasteboard::passwordManagerHintType(), Pasteboard::secretHint()});
}

bool PasteboardService::write(const ClipboardItem& item) {
    if (item.contentType == ContentType::image) {
        // Without image bytes nothing can be written, and the clipboard is
        // left empty.
        if (!item.imageData || item.imageData->isEmpty()) {
            m_pasteboard->clear();
            return false;
        }
        // The bytes go out unchanged, under the type their signature names.
        QList<Pasteboard::Representation> image{
            {imageTypeForSignature(*item.imageData), *item.imageData}};
        markSecretWhenProtected(item, image);
        return m_pasteboard->write(image);
    }
    QList<Pasteboard::Representation> representations;
    if (item.rtfData) {
        representations.append({Pasteboard::rtfType(), *item.rtfData});
        representations.append({Pasteboard::applicationRtfType(), *item.rtfData});
    }
    if (!item.textContent) {
        // The rich text alone still goes out, but without text this is no
        // successful write.
        markSecretWhenProtected(item, representations);
        m_pasteboard->write(representations);
        return false;
    }
    representations.append({Pasteboard::plainTextType(), item.textContent->toUtf8()});
    markSecretWhenProtected(item, representations);
    return m_pasteboard->write(representations);
}

QString PasteboardService::plainText(const ClipboardItem& item) {
    if (item.contentType == ContentType::image) return item.previewText();
    return item.textContent.value_or(QString());
}

void PasteboardService::writePlainText(const ClipboardItem& item) {
    QList<Pasteboard::Representation> text{{Pasteboard::plainTextType(), plainText(item).toUtf8()}};
    markSecretWhenProtected(item, text);
    m_pasteboard->write(text);
}

QString PasteboardService::plainTextDuplicateKey(const ClipboardItem& item,
                                                 const DuplicateKeyHasher& hasher) {
    return ClipboardItem::computeDuplicateKey(ContentType::text, plainText(item), std::nullopt,
                                              hasher);
}

}  // namespace corvantile
