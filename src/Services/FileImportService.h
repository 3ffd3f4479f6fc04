#pragma once

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Security/DataKey.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

class QThreadPool;

#include <optional>
#include <stop_token>
#include <vector>

namespace corvantile {

class Clock;

// Turns a folder of plain files into new history items. The work folder the
// user chose gets one subfolder per group (its name made safe as the export
// makes it); the user drops ".txt" files and images into them, or makes new
// subfolders, which become new groups; the import then reads every direct
// child file of every subfolder into one item, titled after the file.
//
// Only what is plainly there is read: entries whose names begin with ".",
// anything that is not a regular file or folder, and symbolic links (to files
// or folders) are passed over and counted nowhere, and there is no descent
// below the subfolders. Importing the same folder twice adds the items twice.
//
// The capture's limits hold here too (CaptureLimits): a text file over 64 MiB
// or a picture over 20 MiB is skipped without being read, and a picture is
// read through BoundedImageReader. An import plans first (planImport: every
// file checked without being held) and then builds its items batch by batch
// (batchEnd, buildItems), so that a caller storing each batch before building
// the next holds a bounded amount of memory for a folder of any size.
// No state; every function may run on any thread.
class FileImportService {
public:
    FileImportService() = delete;

    // {"txt"} and {"png", "jpg", "jpeg", "gif", "bmp", "tiff", "webp"}; a
    // file's extension is compared in lower case.
    static const QSet<QString>& textExtensions();
    static const QSet<QString>& imageExtensions();

    struct SubfolderManifest {
        QString name;                    // the subfolder's own name
        QString url;                     // its path
        qint64 importableFileCount = 0;  // files an import would try
        bool operator==(const SubfolderManifest&) const = default;
    };

    struct ScanResult {
        std::vector<ClipboardItem> items;  // in scan order
        qint64 skipped = 0;                // files tried that gave no item
    };

    // A file an import will read, with what its checks learned.
    struct Candidate {
        QString path;
        QString groupId;
        QString ext;  // lower case
        // What building its item may hold at once: the file, its text as
        // characters, or its decoded pixels.
        qint64 weight = 0;
    };

    // What an import will read: the files of the mapped subfolders that passed
    // the checks made before reading them whole, in scan order.
    struct ImportPlan {
        std::vector<Candidate> candidates;
        // Files already known to give no item: of a kind not imported, or
        // unreadable as their kind.
        qint64 skipped = 0;
        // Files over the capture's limit for their kind, never read.
        qint64 tooLarge = 0;
    };

    // The most files, and the most weight, of one batch (see batchEnd).
    static constexpr size_t maxBatchFiles = 64;
    static constexpr qint64 maxBatchWeight = qint64(64) << 20;

    // What building items needs besides the files: the time of their stamps,
    // the data key their duplicate keys are derived under, and the stop of
    // the import they belong to: once it is requested, a file not yet begun
    // gives no item, so a build ends with the files already being read.
    struct ItemContext {
        const Clock& clock;
        DataKey dataKey;
        std::stop_token stop = {};
    };

    // Creates one subfolder per group, in group order, named
    // FileExportService::sanitizeFileName() of the group's name, always a
    // direct child of `folder` (group names come from other devices, and
    // ".." or "a/../../x" must not lead elsewhere). An existing folder of that
    // name is accepted, a symbolic link is not. Returns the paths, one per
    // group. Throws FileSystemError for the first folder that cannot be made;
    // the ones before it stay.
    static QStringList initializeWorkDirectory(const QString& folder,
                                               const std::vector<ClipboardGroup>& groups);

    // One manifest per subfolder, by name. Throws FileSystemError when
    // `folder` cannot be read; a subfolder that cannot be read counts 0.
    static std::vector<SubfolderManifest> listSubfolders(const QString& folder);

    // The group each named folder belongs to: the group of exactly that name,
    // else the first group (in the order given) whose safe folder name it is.
    // Names that match no group are left out.
    static QHash<QString, QString> mapFoldersToGroups(const QStringList& folderNames,
                                                      const std::vector<ClipboardGroup>& groups);

    // The files of the subfolders that `groupMapping` (folder name → group
    // id) names, checked without being held; other subfolders are passed over
    // without a count. A file adds 1 to `tooLarge` when it is over the
    // capture's limit for its kind, and 1 to `skipped` when its extension is
    // not importable, when it is a text that is not strict UTF-8 (read in
    // small pieces), or a picture whose header BoundedImageReader does not
    // accept. Throws FileSystemError when `folder` cannot be read. Once
    // `stop` is requested it checks no further file and answers what it has,
    // which the caller drops.
    static ImportPlan planImport(const QString& folder, const QHash<QString, QString>& groupMapping,
                                 std::stop_token stop = {});

    // The end (one past the last index) of the batch of `candidates` that
    // begins at `start`: at most maxBatchFiles files whose weights add up to
    // at most maxBatchWeight, and always at least one.
    static size_t batchEnd(const std::vector<Candidate>& candidates, size_t start);

    // The items of `candidates`, several read and decoded at a time on `pool`
    // (the shared pool when none is given; the calling thread takes part), in
    // their order; a file that gives none (changed since it was planned, or
    // whose pixels do not decode) adds 1 to `skipped`. Once `context.stop` is
    // requested the files not yet begun give none either: the caller drops
    // such a result.
    static ScanResult buildItems(const std::vector<Candidate>& candidates,
                                 const ItemContext& context, QThreadPool* pool = nullptr);

    // The functions above on workers of the shared pool: the caller's thread
    // only waits. Files are read, decoded and thumbnailed several at a time; the
    // result is the same as the blocking form's. `context.clock` must outlive
    // the task and be readable from any thread.
    static QCoro::Task<std::vector<SubfolderManifest>> listSubfoldersInBackground(QString folder);
    static QCoro::Task<ImportPlan> planImportInBackground(QString folder,
                                                          QHash<QString, QString> groupMapping);
    static QCoro::Task<ScanResult> buildItemsInBackground(std::vector<Candidate> candidates,
                                                          ItemContext context);

    // One item from one file of the lower-case extension `ext`: a text item
    // holding the file's strict UTF-8 text, or an image item holding its bytes
    // unchanged with a thumbnail; titled after the file name without its last
    // extension, public, stamped now by this device ("Linux") and this program,
    // dirty. Nothing when the file cannot be read as such, or is over the
    // capture's limit for its kind (checked before it is read). A picture is
    // decoded once for its thumbnail, size and duplicate key.
    static std::optional<ClipboardItem> loadItem(const QString& file, const QString& groupId,
                                                 const QString& ext, const ItemContext& context);
};

}  // namespace corvantile
