#include "Services/FileImportService.h"

#include "Models/DeviceInfo.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/WorkerTask.h"
#include "Services/FileExportService.h"
#include "Services/FileSystemAccess.h"
#include "Services/FileSystemError.h"
#include "Services/OwnApplication.h"

#include <QBuffer>
#include <QImageReader>
#include <QList>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentMap>

#include <functional>
#include <utility>

namespace corvantile {

namespace {

// The longest edge of an imported image's thumbnail, in pixels.
constexpr double kThumbnailMaxSize = 300;

using Entry = FileSystemAccess::Entry;
using Kind = FileSystemAccess::Kind;

// A file the scan will try to turn into an item.
struct Candidate {
    QString path;
    QString groupId;
    QString ext;
};

struct ScanPlan {
    QList<Candidate> candidates;
    qint64 skipped = 0;
};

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

ScanPlan planScan(const QString& folder, const QHash<QString, QString>& groupMapping) {
    ScanPlan plan;
    for (const Entry& subfolder : subfoldersOf(folder)) {
        const auto group = groupMapping.constFind(subfolder.name);
        if (group == groupMapping.cend()) continue;
        const QString path = folder + QLatin1Char('/') + subfolder.name;
        for (const Entry& file : filesOf(path)) {
            const QString ext = extensionOf(file.name);
            if (!isImportable(ext)) {
                ++plan.skipped;
                continue;
            }
            plan.candidates.append({path + QLatin1Char('/') + file.name, *group, ext});
        }
    }
    return plan;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Stateless: a file that ends inside a character is an error, not a
    // character the decoder keeps waiting for (and drops).
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// A thumbnail proves the bytes decode; without one (an image too thin to
// shrink) the whole picture is read to find out.
bool decodes(const QByteArray& bytes, const std::optional<QByteArray>& thumbnail) {
    if (thumbnail) return true;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return !reader.read().isNull();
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

FileImportService::ScanResult FileImportService::scanAndBuildItems(
    const QString& folder, const QHash<QString, QString>& groupMapping,
    const ItemContext& context) {
    ScanResult result;
    const ScanPlan plan = planScan(folder, groupMapping);
    result.skipped = plan.skipped;
    // Reading, decoding and thumbnailing dominate; files go several at a time,
    // and the results keep the scan's order.
    std::function<std::optional<ClipboardItem>(const Candidate&)> load =
        [&context](const Candidate& candidate) {
            return loadItem(candidate.path, candidate.groupId, candidate.ext, context);
        };
    const QList<std::optional<ClipboardItem>> loaded =
        QtConcurrent::blockingMapped<QList<std::optional<ClipboardItem>>>(plan.candidates, load);
    result.items.reserve(size_t(loaded.size()));
    for (const auto& item : loaded) {
        if (item)
            result.items.push_back(*item);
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

QCoro::Task<FileImportService::ScanResult> FileImportService::scanAndBuildItemsInBackground(
    QString folder, QHash<QString, QString> groupMapping, ItemContext context) {
    auto work = [folder = std::move(folder), groupMapping = std::move(groupMapping), context] {
        return scanAndBuildItems(folder, groupMapping, context);
    };
    auto scanning = runOnWorker<ScanResult>(std::move(work));
    co_return co_await std::move(scanning);
}

std::optional<ClipboardItem> FileImportService::loadItem(const QString& file,
                                                         const QString& groupId, const QString& ext,
                                                         const ItemContext& context) {
    try {
        const bool isText = textExtensions().contains(ext);
        if (!isText && !imageExtensions().contains(ext)) return std::nullopt;
        const std::optional<QByteArray> bytes = FileSystemAccess::readRegularFile(file);
        if (!bytes) return std::nullopt;

        ClipboardItem item = stampedItem(file, groupId, context);
        if (isText) {
            std::optional<QString> text = strictUtf8(*bytes);
            if (!text) return std::nullopt;
            item.contentType = ContentType::text;
            item.textContent = std::move(text);
        } else {
            std::optional<QByteArray> thumbnail =
                ClipboardItem::generateThumbnail(*bytes, kThumbnailMaxSize);
            if (!decodes(*bytes, thumbnail)) return std::nullopt;
            item.contentType = ContentType::image;
            item.imageData = *bytes;
            item.thumbnailData = std::move(thumbnail);
            if (const auto size = ClipboardItem::pixelSize(*bytes)) {
                item.originalImageWidth = size->first;
                item.originalImageHeight = size->second;
            }
            item.originalImageByteCount = bytes->size();
        }
        item.duplicateKey =
            ClipboardItem::computeDuplicateKey(item.contentType, item.textContent, item.imageData,
                                               context.dataKey.duplicateKeyHasher());
        return item;
    } catch (const std::exception&) {
        // One unreadable file never ends the scan: it counts as skipped.
        return std::nullopt;
    }
}

}  // namespace corvantile
