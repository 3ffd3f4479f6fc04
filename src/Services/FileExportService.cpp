/*
 * Writes grouped clipboard items as plain files under a new export folder inside a chosen folder.
 * exportTo() first checks that the chosen folder holds only dot-named entries and that some item
 * exists, then makes the root folder and one folder per group that has items. For each item,
 * writeItem() picks a base name with resolveBaseName(), and writeUnique() creates each file
 * exclusively under a name from allocateUniqueURL(), moving to the next name when one already
 * exists on disk. A set of used names per lower-cased folder name is shared across groups, so
 * names never collide within a folder whatever their case. exportInBackground() runs the same work
 * on a worker thread.
 */
#include "Services/FileExportService.h"

#include "Models/GraphemeText.h"
#include "Platform/Clock.h"
#include "Platform/WorkerTask.h"
#include "Security/SecurePathComponent.h"
#include "Services/FileSystemAccess.h"
#include "Services/FileSystemError.h"

#include <QHash>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <cerrno>

namespace corvantile {

namespace {

// Names tried for one file before it counts as failed; only reached when
// other programs keep creating the names this run picks.
constexpr int kMaxNameAttempts = 1000;

// LF, VT, FF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR, and CR LF as one.
bool isLineBreak(const QString& cluster) {
    // The grapheme finder yields CR LF as one two-unit cluster, so it is matched whole here.
    if (cluster == QLatin1String("\r\n")) return true;
    return cluster.size() == 1 &&
           QStringView(u"\n\v\f\r\u0085\u2028\u2029").contains(cluster.at(0));
}

// Any cluster holding a slash is replaced, including a slash followed by combining marks, which is
// longer than one unit.
bool isForbidden(const QString& cluster) {
    if (cluster.contains(QLatin1Char('/'))) return true;
    if (isLineBreak(cluster)) return true;
    // Other multi-unit clusters, such as a surrogate pair, are never forbidden and pass through
    // unchanged.
    if (cluster.size() != 1) return false;
    const char16_t c = cluster.at(0).unicode();
    return c < 0x20 || QStringView(u"/:\\*?\"<>|").contains(QChar(c));
}

bool isTrimmed(const QString& cluster) {
    // Only whole clusters of one space or one full stop count, so "." and ".." trim to nothing and
    // become "untitled".
    return cluster == QLatin1String(" ") || cluster == QLatin1String(".");
}

QStringList graphemeClusters(const QString& text) {
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Each boundary ends the current cluster. For example, "a\r\nb" gives "a", "\r\n" and "b".
    for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
        clusters.append(text.mid(start, end - start));
        start = end;
    }
    return clusters;
}

// Ids are plain lowercase UUIDs when this program made them; one that arrived
// from elsewhere is not trusted to be a file name.
QString idBase(const QString& id) {
    // An id such as "../x" is not valid. Its slash becomes "_" and its leading dots are trimmed,
    // giving "_x".
    return SecurePathComponent::isValid(id) ? id : FileExportService::sanitizeFileName(id);
}

// Creates base.ext (or the next free variant) with `content`; true when it
// was written. A name that turns out to exist on disk is skipped, never
// replaced.
bool writeUnique(const QString& folder, const QString& base, const QString& ext,
                 FileExportService::UsedNames& used, const QByteArray& content) {
    // Each attempt asks allocateUniqueURL for a name not yet in `used`. A name found on disk stays
    // recorded, so the next attempt moves on to base_2, base_3 and so on.
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const QString path = FileExportService::allocateUniqueURL(folder, base, ext, used);
        const int error = FileSystemAccess::createNewFile(path, content);
        // EEXIST means try another name; any other nonzero code ends this file as failed, and 0
        // means written.
        if (error != EEXIST) return error == 0;
    }
    return false;
}

bool notEmpty(const std::optional<QByteArray>& data) {
    return data && !data->isEmpty();
}

// Entries of the chosen folder that make it count as not empty.
bool holdsVisibleEntries(const QString& folder) {
    const FileSystemAccess::Listing listing = FileSystemAccess::listFolder(folder, true);
    if (!listing.ok()) throw FileSystemError::folderUnreadable(folder, listing.systemError);
    for (const auto& entry : listing.entries) {
        // Entries whose names begin with "." do not make the folder count as not empty.
        if (!entry.name.startsWith(QLatin1Char('.'))) return true;
    }
    return false;
}

// Exported files hold the history in the clear: their folders, like the
// files, are for the owner alone.
QString makeFolder(const QString& parent, const QString& name) {
    const int error =
        FileSystemAccess::makeChildFolder(parent, name, FileSystemAccess::Access::ownerOnly);
    const QString path = parent + QLatin1Char('/') + name;
    // The thrown error names the full path of the folder that could not be made.
    if (error != 0) throw FileSystemError::folderNotCreated(path, error);
    return path;
}

}  // namespace

const char* FileExportService::ExportError::what() const noexcept {
    switch (m_kind) {
        case Kind::folderNotEmpty:
            return "请选择一个空文件夹";
        case Kind::noData:
            return "没有可导出的数据";
    }
    // Reached only for a kind value outside the enum.
    return "没有可导出的数据";
}

FileExportService::ExportResult FileExportService::exportTo(const QString& folder,
                                                            const QString& userId,
                                                            const std::vector<GroupItems>& grouped,
                                                            bool includeContentInFileName,
                                                            const Clock& clock) {
    // The folder is checked before the data, so a full folder is reported
    // even when there is nothing to export.
    if (holdsVisibleEntries(folder)) throw ExportError::folderNotEmpty();
    qint64 itemCount = 0;
    for (const auto& entry : grouped) itemCount += qint64(entry.items.size());
    // Items are counted across all groups; empty groups alone still give noData.
    if (itemCount == 0) throw ExportError::noData();

    const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.nowMs());
    // The user id is made safe too, so an id holding "/" cannot add a path level.
    const QString rootName = QStringLiteral("Corvantile_") + sanitizeFileName(userId) +
                             QLatin1Char('_') + timestamp(now) + QStringLiteral("数据导出");
    ExportResult result;
    // Made only after both checks pass; a failure here throws before any file is written.
    result.exportRootURL = makeFolder(folder, rootName);

    // One set of used names per folder, shared by the groups that land in it
    // (and keyed without case, for file systems that ignore it).
    QHash<QString, UsedNames> usedByFolder;
    for (const auto& [group, items] : grouped) {
        // A group without items gets no folder.
        if (items.empty()) continue;
        const QString folderName = sanitizeFileName(group.name);
        const QString groupFolder = makeFolder(result.exportRootURL, folderName);
        // Keyed in lower case, so groups named "Work" and "work" draw from one set of used names.
        UsedNames& used = usedByFolder[folderName.toLower()];
        for (const auto& item : items) {
            const auto [written, failed] =
                writeItem(item, groupFolder, includeContentInFileName, used);
            result.succeeded += written;
            result.failed += failed;
        }
    }
    return result;
}

QCoro::Task<FileExportService::ExportResult> FileExportService::exportInBackground(
    QString folder, QString userId, std::vector<GroupItems> grouped, bool includeContentInFileName,
    const Clock& clock) {
    auto work = [folder = std::move(folder), userId = std::move(userId),
                 grouped = std::move(grouped), includeContentInFileName, &clock] {
        return exportTo(folder, userId, grouped, includeContentInFileName, clock);
    };
    auto writing = runOnWorker<ExportResult>(std::move(work));
    co_return co_await std::move(writing);
}

QString FileExportService::timestamp(const QDateTime& time) {
    // The C locale keeps the digits ASCII whatever the user's locale.
    return QLocale::c().toString(time, QStringLiteral("yyyyMMddHHmmss"));
}

QString FileExportService::sanitizeFileName(const QString& name) {
    QStringList clusters = graphemeClusters(name);
    for (QString& cluster : clusters) {
        if (isForbidden(cluster)) cluster = QStringLiteral("_");
    }
    qsizetype first = 0;
    qsizetype last = clusters.size();
    while (first < last && isTrimmed(clusters.at(first))) ++first;
    while (last > first && isTrimmed(clusters.at(last - 1))) --last;
    const QString safe = clusters.mid(first, last - first).join(QString());
    // Empty input, or input of only spaces and full stops, gives "untitled".
    return safe.isEmpty() ? QStringLiteral("untitled") : safe;
}

QString FileExportService::resolveBaseName(const ClipboardItem& item,
                                           bool includeContentInFileName) {
    // With content naming off, every file is named after its item id.
    if (!includeContentInFileName) return idBase(item.id);
    if (item.sourceFileName) {
        const QString title = item.sourceFileName->trimmed();
        if (!title.isEmpty()) return sanitizeFileName(title);
    }
    // An untitled image, or any other non-text item, falls back to its id.
    if (item.contentType != ContentType::text) return idBase(item.id);
    QString text = item.textContent.value_or(QString());
    // Only LF and CR are replaced here; other line breaks are turned into "_" by
    // sanitizeFileName().
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    text = text.trimmed();
    // Blank text uses the first 8 characters of the id, still made safe if needed.
    if (text.isEmpty()) return idBase(item.id.left(8));
    // The 20-character prefix is made safe afterwards, and trimming can shorten it further.
    return sanitizeFileName(GraphemeText::prefix(text, 20));
}

QString FileExportService::detectImageExtension(const QByteArray& data) {
    // The WebP check reads bytes 8 to 11, so shorter data is never indexed past its end.
    if (data.size() < 12) return QStringLiteral("png");
    const auto* b = reinterpret_cast<const unsigned char*>(data.constData());
    auto startsWith = [&](std::initializer_list<unsigned char> bytes, int offset = 0) {
        int i = offset;
        for (unsigned char byte : bytes) {
            if (b[i++] != byte) return false;
        }
        return true;
    };
    if (startsWith({0xFF, 0xD8, 0xFF})) return QStringLiteral("jpg");
    if (startsWith({0x89, 0x50, 0x4E, 0x47})) return QStringLiteral("png");
    if (startsWith({0x47, 0x49, 0x46, 0x38})) return QStringLiteral("gif");
    if (startsWith({0x42, 0x4D})) return QStringLiteral("bmp");
    if (startsWith({0x49, 0x49, 0x2A, 0x00}) || startsWith({0x4D, 0x4D, 0x00, 0x2A}))
        return QStringLiteral("tiff");
    // RIFF at offset 0 alone is not enough; "WEBP" must follow at offset 8.
    if (startsWith({0x52, 0x49, 0x46, 0x46}) && startsWith({0x57, 0x45, 0x42, 0x50}, 8))
        return QStringLiteral("webp");
    return QStringLiteral("png");
}

QString FileExportService::allocateUniqueURL(const QString& folder, const QString& base,
                                             const QString& ext, UsedNames& used) {
    QString candidate = base + QLatin1Char('.') + ext;
    // For example, with "note.txt" used and base "Note", the loop tries "Note_2.txt". The
    // case-insensitive check also skips "NOTE_2.txt" if that is recorded.
    for (int n = 2; used.contains(candidate.toLower()); ++n)
        candidate = base + QLatin1Char('_') + QString::number(n) + QLatin1Char('.') + ext;
    // Recorded in lower case, matching the lookups above.
    used.insert(candidate.toLower());
    return folder + QLatin1Char('/') + candidate;
}

std::pair<qint64, qint64> FileExportService::writeItem(const ClipboardItem& item,
                                                       const QString& folder,
                                                       bool includeContentInFileName,
                                                       UsedNames& usedNames) {
    const QString base = resolveBaseName(item, includeContentInFileName);
    qint64 written = 0;
    qint64 failed = 0;
    auto write = [&](const QString& ext, const QByteArray& content) {
        if (writeUnique(folder, base, ext, usedNames, content))
            ++written;
        else
            ++failed;
    };
    // An image item yields one file, or one failure when its data is missing or empty.
    if (item.contentType == ContentType::image) {
        if (notEmpty(item.imageData))
            write(detectImageExtension(*item.imageData), *item.imageData);
        else
            ++failed;
        return {written, failed};
    }
    // A text item can yield two files, a .txt and a .rtf sharing one base name, each counted on
    // its own.
    const bool hasText = item.textContent && !item.textContent->isEmpty();
    if (hasText) write(QStringLiteral("txt"), item.textContent->toUtf8());
    if (notEmpty(item.rtfData)) write(QStringLiteral("rtf"), *item.rtfData);
    // An item with neither text nor rich text counts as one failure.
    if (!hasText && !notEmpty(item.rtfData)) ++failed;
    return {written, failed};
}

}  // namespace corvantile
