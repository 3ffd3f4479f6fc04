#include "Services/FileImportService.h"

#include "Models/DeviceInfo.h"
#include "Models/PictureFacts.h"
#include "Models/ThumbnailBounds.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/BoundedImageReader.h"
#include "Platform/Clock.h"
#include "Platform/WorkerTask.h"
#include "Services/CaptureLimits.h"
#include "Services/FileExportService.h"
#include "Services/FileSystemAccess.h"
#include "Services/FileSystemError.h"
#include "Services/OwnApplication.h"

#include <QFile>
#include <QList>
#include <QStringDecoder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <functional>
#include <utility>

namespace corvantile {

namespace {

using Entry = FileSystemAccess::Entry;
using Kind = FileSystemAccess::Kind;
using Candidate = FileImportService::Candidate;
using RegularFile = FileSystemAccess::RegularFile;

// The most bytes a file of the extension `ext` may hold: the capture's limit
// for its kind.
qint64 maxBytesOf(const QString& ext) {
    return FileImportService::textExtensions().contains(ext) ? CaptureLimits::maxTextBytes
                                                             : CaptureLimits::maxImageBytes;
}

// Whether the whole file is strict UTF-8, read in pieces of 1 MiB. A piece
// ends before a sequence it would cut, which then begins the next one, so the
// verdict is the one of decoding the whole file at once.
bool isStrictUtf8(QFile& file) {
    constexpr qint64 pieceBytes = qint64(1) << 20;
    QByteArray pending;  // the start of a sequence the last piece would have cut
    QList<QChar> out;
    for (;;) {
        const QByteArray read = file.read(pieceBytes);
        if (file.error() != QFileDevice::NoError) return false;
        const bool last = read.isEmpty();
        const QByteArray piece = pending + read;
        qsizetype cut = piece.size();
        if (!last) {
            // Back over continuation bytes to the lead byte of the last sequence.
            qsizetype lead = piece.size() - 1;
            while (lead > 0 && piece.size() - lead < 4 && (quint8(piece[lead]) & 0xC0) == 0x80)
                --lead;
            const quint8 first = quint8(piece[lead]);
            const qsizetype length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            if (piece.size() - lead < length) cut = lead;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out.resize(decoder.requiredSpace(cut));
        decoder.appendToBuffer(out.data(), QByteArrayView(piece.constData(), cut));
        if (decoder.hasError()) return false;
        if (last) return true;
        pending = piece.mid(cut);
    }
}

bool isVisible(const Entry& entry) {
    return !entry.name.startsWith(QLatin1Char('.'));
}

// The lower-cased text after the last "."; "" without one.
QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

QString titleOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}

bool isImportable(const QString& ext) {
    return FileImportService::textExtensions().contains(ext) ||
           FileImportService::imageExtensions().contains(ext);
}

// The visible real folders of the work folder; a link to a folder is none.
QList<Entry> subfoldersOf(const QString& folder) {
    const FileSystemAccess::Listing listing = FileSystemAccess::listFolder(folder, true);
    if (!listing.ok()) throw FileSystemError::folderUnreadable(folder, listing.systemError);
    QList<Entry> folders;
    for (const Entry& entry : listing.entries) {
        if (isVisible(entry) && entry.kind == Kind::directory) folders.append(entry);
    }
    return folders;
}

// The visible regular files of a subfolder; none when it cannot be read, or
// was replaced by a link since it was listed.
QList<Entry> filesOf(const QString& subfolder) {
    const FileSystemAccess::Listing listing = FileSystemAccess::listFolder(subfolder, false);
    QList<Entry> files;
    for (const Entry& entry : listing.entries) {
        if (isVisible(entry) && entry.kind == Kind::regularFile) files.append(entry);
    }
    return files;
}

// What checking a file before reading it whole found.
struct Checked {
    enum class Verdict { importable, tooLarge, unreadable };
    Verdict verdict = Verdict::unreadable;
    // What building its item may hold at once.
    qint64 weight = 0;
};

Checked checkFile(const QString& path, const QString& ext) {
    using Verdict = Checked::Verdict;
    RegularFile file(path);
    if (!file.isOpen()) return {Verdict::unreadable};
    if (file.size() > maxBytesOf(ext)) return {Verdict::tooLarge};
    if (FileImportService::textExtensions().contains(ext)) {
        if (!isStrictUtf8(file.file())) return {Verdict::unreadable};
        // The bytes, and the text as UTF-16 characters.
        return {Verdict::importable, 3 * file.size()};
    }
    BoundedImageReader reader(&file.file());
    if (!reader.isReadable()) return {Verdict::unreadable};
    // The bytes, and what its decode allocates as the reader reckons it (a
    // GIF's whole screen, a progressive JPEG's coefficients): for the whole
    // picture when it is decoded whole, else for its thumbnail.
    const std::optional<QSize> thumbnail =
        BoundedImageReader::fittingSize(reader.shownSize(), ThumbnailBounds::maxEdge);
    const qint64 decode = reader.fitsWhole() ? reader.wholeReadBytes()
                          : thumbnail        ? reader.scaledReadBytes(*thumbnail)
                                             : 0;
    return {Verdict::importable, file.size() + decode};
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Stateless: a file that ends inside a character is an error, not a
    // character the decoder keeps waiting for (and drops).
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

ClipboardItem stampedItem(const QString& file, const QString& groupId,
                          const FileImportService::ItemContext& context) {
    ClipboardItem item;
    item.id = UUIDv7Generator::generate(quint64(context.clock.nowMs()));
    item.visibilityType = VisibilityType::public_;
    item.groupId = groupId;
    item.sourceFileName = titleOf(file.mid(file.lastIndexOf(QLatin1Char('/')) + 1));
    item.sourceAppBundleId = OwnApplication::sourceAppBundleId();
    item.createdDeviceOS = DeviceInfo::deviceOS();
    item.createdDeviceId = DeviceInfo::deviceId();
    item.lastModifiedDeviceOS = DeviceInfo::deviceOS();
    item.lastModifiedDeviceId = DeviceInfo::deviceId();
    item.createdAt = context.clock.nowMs();
    item.lastModifiedAt = context.clock.nowMs();
    item.dirty = 1;
    return item;
}

}  // namespace

const QSet<QString>& FileImportService::textExtensions() {
    static const QSet<QString> extensions{QStringLiteral("txt")};
    return extensions;
}

const QSet<QString>& FileImportService::imageExtensions() {
    static const QSet<QString> extensions{QStringLiteral("png"),  QStringLiteral("jpg"),
                                          QStringLiteral("jpeg"), QStringLiteral("gif"),
                                          QStringLiteral("bmp"),  QStringLiteral("tiff"),
                                          QStringLiteral("webp")};
    return extensions;
}

QStringList FileImportService::initializeWorkDirectory(const QString& folder,
                                                       const std::vector<ClipboardGroup>& groups) {
    QStringList created;
    for (const ClipboardGroup& group : groups) {
        const QString name = FileExportService::sanitizeFileName(group.name);
        const QString path = folder + QLatin1Char('/') + name;
        const int error = FileSystemAccess::makeChildFolder(folder, name);
        if (error != 0) throw FileSystemError::folderNotCreated(path, error);
        created.append(path);
    }
    return created;
}

std::vector<FileImportService::SubfolderManifest> FileImportService::listSubfolders(
    const QString& folder) {
    std::vector<SubfolderManifest> manifests;
    for (const Entry& subfolder : subfoldersOf(folder)) {
        const QString path = folder + QLatin1Char('/') + subfolder.name;
        qint64 count = 0;
        for (const Entry& file : filesOf(path)) {
            if (isImportable(extensionOf(file.name))) ++count;
        }
        manifests.push_back({subfolder.name, path, count});
    }
    return manifests;
}

QHash<QString, QString> FileImportService::mapFoldersToGroups(
    const QStringList& folderNames, const std::vector<ClipboardGroup>& groups) {
    QHash<QString, QString> byName;
    QHash<QString, QString> bySafeName;
    for (const ClipboardGroup& group : groups) {
        if (!byName.contains(group.name)) byName.insert(group.name, group.id);
        const QString safe = FileExportService::sanitizeFileName(group.name);
        if (!bySafeName.contains(safe)) bySafeName.insert(safe, group.id);
    }
    QHash<QString, QString> mapping;
    for (const QString& folderName : folderNames) {
        if (const auto exact = byName.constFind(folderName); exact != byName.cend())
            mapping.insert(folderName, *exact);
        else if (const auto safe = bySafeName.constFind(folderName); safe != bySafeName.cend())
            mapping.insert(folderName, *safe);
    }
    return mapping;
}

FileImportService::ImportPlan FileImportService::planImport(
    const QString& folder, const QHash<QString, QString>& groupMapping, std::stop_token stop) {
    ImportPlan plan;
    for (const Entry& subfolder : subfoldersOf(folder)) {
        const auto group = groupMapping.constFind(subfolder.name);
        if (group == groupMapping.cend()) continue;
        const QString path = folder + QLatin1Char('/') + subfolder.name;
        for (const Entry& file : filesOf(path)) {
            // A text is read whole to be checked: a stopped import checks no
            // more of them.
            if (stop.stop_requested()) return plan;
            const QString ext = extensionOf(file.name);
            const QString filePath = path + QLatin1Char('/') + file.name;
            const Checked checked = isImportable(ext) ? checkFile(filePath, ext) : Checked{};
            switch (checked.verdict) {
                case Checked::Verdict::importable:
                    plan.candidates.push_back({filePath, *group, ext, checked.weight});
                    break;
                case Checked::Verdict::tooLarge:
                    ++plan.tooLarge;
                    break;
                case Checked::Verdict::unreadable:
                    ++plan.skipped;
                    break;
            }
        }
    }
    return plan;
}

size_t FileImportService::batchEnd(const std::vector<Candidate>& candidates, size_t start) {
    size_t end = start;
    qint64 weight = 0;
    while (end < candidates.size() && end - start < maxBatchFiles) {
        // A file heavier than a whole batch makes a batch of its own.
        if (end > start && weight + candidates[end].weight > maxBatchWeight) break;
        weight += candidates[end].weight;
        ++end;
    }
    return end;
}

FileImportService::ScanResult FileImportService::buildItems(
    const std::vector<Candidate>& candidates, const ItemContext& context, QThreadPool* pool) {
    ScanResult result;
    // Reading, decoding and thumbnailing dominate; files go several at a time,
    // and the results keep the scan's order.
    std::function<std::optional<ClipboardItem>(const Candidate&)> load =
        [&context](const Candidate& candidate) -> std::optional<ClipboardItem> {
        // Those already being read end; no other begins.
        if (context.stop.stop_requested()) return std::nullopt;
        return loadItem(candidate.path, candidate.groupId, candidate.ext, context);
    };
    QList<std::optional<ClipboardItem>> loaded =
        QtConcurrent::blockingMapped<QList<std::optional<ClipboardItem>>>(
            pool ? pool : QThreadPool::globalInstance(), candidates, load);
    result.items.reserve(size_t(loaded.size()));
    for (auto& item : loaded) {
        if (item)
            result.items.push_back(std::move(*item));
        else
            ++result.skipped;
    }
    return result;
}

QCoro::Task<std::vector<FileImportService::SubfolderManifest>>
FileImportService::listSubfoldersInBackground(QString folder) {
    auto work = [folder = std::move(folder)] { return listSubfolders(folder); };
    auto listing = runOnWorker<std::vector<SubfolderManifest>>(std::move(work));
    co_return co_await std::move(listing);
}

QCoro::Task<FileImportService::ImportPlan> FileImportService::planImportInBackground(
    QString folder, QHash<QString, QString> groupMapping) {
    auto work = [folder = std::move(folder), groupMapping = std::move(groupMapping)] {
        return planImport(folder, groupMapping);
    };
    auto planning = runOnWorker<ImportPlan>(std::move(work));
    co_return co_await std::move(planning);
}

QCoro::Task<FileImportService::ScanResult> FileImportService::buildItemsInBackground(
    std::vector<Candidate> candidates, ItemContext context) {
    auto work = [candidates = std::move(candidates), context] {
        return buildItems(candidates, context);
    };
    auto building = runOnWorker<ScanResult>(std::move(work));
    co_return co_await std::move(building);
}

std::optional<ClipboardItem> FileImportService::loadItem(const QString& file,
                                                         const QString& groupId, const QString& ext,
                                                         const ItemContext& context) {
    try {
        const bool isText = textExtensions().contains(ext);
        if (!isText && !imageExtensions().contains(ext)) return std::nullopt;
        // The size is checked before anything is read.
        std::optional<QByteArray> bytes = RegularFile(file).readAtMost(maxBytesOf(ext));
        if (!bytes) return std::nullopt;

        ClipboardItem item = stampedItem(file, groupId, context);
        if (isText) {
            std::optional<QString> text = strictUtf8(*bytes);
            if (!text) return std::nullopt;
            bytes.reset();
            item.contentType = ContentType::text;
            item.textContent = std::move(text);
            item.duplicateKey =
                ClipboardItem::computeDuplicateKey(item.contentType, item.textContent, std::nullopt,
                                                   context.dataKey.duplicateKeyHasher());
            return item;
        }
        // The thumbnail, the size and the key's fingerprint from one decode.
        PictureFacts facts = PictureFacts::of(*bytes, ThumbnailBounds::maxEdge);
        if (!facts.decoded) return std::nullopt;
        item.contentType = ContentType::image;
        item.thumbnailData = std::move(facts.thumbnail);
        if (facts.pixelSize) {
            item.originalImageWidth = facts.pixelSize->first;
            item.originalImageHeight = facts.pixelSize->second;
        }
        item.originalImageByteCount = bytes->size();
        item.imageData = std::move(bytes);
        item.duplicateKey = facts.duplicateKey();
        return item;
    } catch (const std::exception&) {
        // One unreadable file never ends the scan: it counts as skipped.
        return std::nullopt;
    }
}

}  // namespace corvantile
