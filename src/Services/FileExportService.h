#pragma once

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <utility>
#include <vector>

namespace corvantile {

class Clock;

// Writes every item of an account to plain files in a folder the user chose:
// a new export folder per run, in it one folder per group that holds items,
// and in each of those one file per text, rich text or image. The files are
// plain: private items are written in the clear like the others (the caller
// warns first). Touches nothing but its arguments and the file system, and
// keeps no state.
//
// Layout: <chosen>/Corvantile_<user id>_<yyyyMMddHHmmss>数据导出/<group>/<base>.<ext>,
// every name made safe with sanitizeFileName(). Groups whose names become one
// folder name share that folder and one set of used names, and a file is only
// ever created, never replaced: nothing written by the run is lost.
class FileExportService {
public:
    FileExportService() = delete;

    // One group with its items, in display order.
    struct GroupItems {
        ClipboardGroup group;
        std::vector<ClipboardItem> items;
    };

    struct ExportResult {
        QString exportRootURL;  // the export folder made by the run (a local path)
        qint64 succeeded = 0;   // files written
        qint64 failed = 0;      // files not written, plus one per item with nothing to write
        bool operator==(const ExportResult&) const = default;
    };

    class ExportError : public std::exception {
    public:
        enum class Kind { folderNotEmpty, noData };
        static ExportError folderNotEmpty() { return ExportError(Kind::folderNotEmpty); }
        static ExportError noData() { return ExportError(Kind::noData); }

        Kind kind() const { return m_kind; }
        // "请选择一个空文件夹" or "没有可导出的数据".
        QString description() const { return QString::fromUtf8(what()); }
        const char* what() const noexcept override;
        bool operator==(const ExportError& other) const { return m_kind == other.m_kind; }

    private:
        explicit ExportError(Kind kind) : m_kind(kind) {}
        Kind m_kind;
    };

    // The whole run, on the calling thread; blocks until every file is
    // written. The chosen folder must hold nothing but entries whose names
    // begin with "." (else folderNotEmpty), and the groups at least one item
    // (else noData). Throws FileSystemError when the chosen folder cannot be
    // read or a folder cannot be made; files written until then stay. A file
    // that cannot be written, or an item with nothing to write, counts in
    // `failed` and the run goes on. The time in the folder name is `clock`'s
    // now, in the machine's time zone.
    static ExportResult exportTo(const QString& folder, const QString& userId,
                                 const std::vector<GroupItems>& grouped,
                                 bool includeContentInFileName, const Clock& clock);

    // exportTo() on a worker of the shared pool; the caller's thread only
    // hands over the records and takes the result. `clock` must outlive the
    // task and be readable from any thread.
    static QCoro::Task<ExportResult> exportInBackground(QString folder, QString userId,
                                                        std::vector<GroupItems> grouped,
                                                        bool includeContentInFileName,
                                                        const Clock& clock);

    // --- Naming rules ---

    // "yyyyMMddHHmmss" of `time` in its own time zone, ASCII digits.
    static QString timestamp(const QDateTime& time);

    // Character by character (grapheme clusters): each of / : \ * ? " < > |,
    // each line break (CR LF as one) and each control character below U+0020
    // becomes "_", and so does any character that carries a "/" (a slash with
    // combining marks), so that no path separator survives. Then spaces and
    // full stops are trimmed from both ends; nothing left gives "untitled".
    // The result is always one path component other than "." and "..".
    static QString sanitizeFileName(const QString& name);

    // The item id, or with content naming on: its trimmed title made safe;
    // else, for a text, the first 20 characters of the text on one line, made
    // safe (the first 8 characters of the id when the text is blank); else
    // the id. An id that is not a plain file name (ids come from other devices
    // through the server) is made safe as well.
    static QString resolveBaseName(const ClipboardItem& item, bool includeContentInFileName);

    // "jpg", "png", "gif", "bmp", "tiff" or "webp" from the first 12 bytes;
    // "png" for anything shorter or unknown.
    static QString detectImageExtension(const QByteArray& data);

    // Names in use in one folder, in lower case: a name differs from every
    // other of its folder whatever the case (Note.txt, NOTE_2.txt).
    using UsedNames = QSet<QString>;

    // base.ext, or base_2.ext, base_3.ext … when that is taken; records the
    // chosen name in `used` and returns its path inside `folder`.
    static QString allocateUniqueURL(const QString& folder, const QString& base, const QString& ext,
                                     UsedNames& used);

    // Writes the files of one item into `folder`; returns (written, failed).
    static std::pair<qint64, qint64> writeItem(const ClipboardItem& item, const QString& folder,
                                               bool includeContentInFileName, UsedNames& usedNames);
};

}  // namespace corvantile
