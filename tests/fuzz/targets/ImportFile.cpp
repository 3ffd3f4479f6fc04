// One file dropped into an import folder: its name and bytes come from the
// input, and the import's own path (the plan, then its batches) reads it into
// an item or skips it.
#include "fuzz/FuzzKeys.h"
#include "fuzz/FuzzTargets.h"

#include "Platform/Clock.h"
#include "Services/FileImportService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace corvantile::fuzz {

namespace {

// The file's name as raw bytes, as any program could have made it: one path
// component (no "/", no NUL), never empty, at most 200 bytes.
QByteArray fileNameOf(QByteArray name) {
    name.replace('/', '_').replace('\0', '_');
    if (name.size() > 200) name.truncate(200);
    if (name.isEmpty() || name == "." || name == "..") name.append("_");
    return name;
}

const QString& importFolder() {
    // In memory where the system offers it: every run writes one file.
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                    ? QStringLiteral("/dev/shm/corvantile-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/corvantile-fuzz-XXXXXX"));
    static const QString path = [] {
        const QString sub = folder.path() + QStringLiteral("/group");
        QDir().mkpath(sub);
        return folder.path();
    }();
    return path;
}

}  // namespace

void importFile(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const QByteArray name = fileNameOf(input.field());
    const QByteArray content = input.rest();

    const QByteArray path = QFile::encodeName(importFolder()) + "/group/" + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fuzzCheck(fd >= 0, "the import folder takes a file");
    qsizetype written = 0;
    while (written < content.size()) {
        const ssize_t n =
            ::write(fd, content.constData() + written, size_t(content.size() - written));
        fuzzCheck(n > 0, "the import folder takes the file's bytes");
        written += n;
    }
    ::close(fd);

    static ManualClock clock;
    const FileImportService::ItemContext context{clock, fixedDataKey()};
    const QHash<QString, QString> mapping{{QStringLiteral("group"), QStringLiteral("group-id")}};
    const FileImportService::ImportPlan plan =
        FileImportService::planImport(importFolder(), mapping);
    fuzzCheck(plan.candidates.size() + size_t(plan.skipped + plan.tooLarge) <= 1,
              "one file is planned or skipped at most once");
    std::vector<ClipboardItem> items;
    qint64 skipped = plan.skipped + plan.tooLarge;
    for (size_t start = 0; start < plan.candidates.size();) {
        const size_t end = FileImportService::batchEnd(plan.candidates, start);
        fuzzCheck(end > start, "every batch takes a file");
        const std::vector<FileImportService::Candidate> batch(
            plan.candidates.begin() + qsizetype(start), plan.candidates.begin() + qsizetype(end));
        start = end;
        FileImportService::ScanResult built = FileImportService::buildItems(batch, context);
        skipped += built.skipped;
        for (ClipboardItem& item : built.items) items.push_back(std::move(item));
    }
    ::unlink(path.constData());

    fuzzCheck(items.size() <= 1 && skipped <= 1 && qint64(items.size()) + skipped <= 1,
              "one file gives one item or one skip at most");
    for (const ClipboardItem& item : items) {
        fuzzCheck(item.groupId == QLatin1String("group-id"), "an item lands in its folder's group");
        fuzzCheck(item.textContent.has_value() != item.imageData.has_value(),
                  "an imported item holds a text or an image");
    }
}

}  // namespace corvantile::fuzz
