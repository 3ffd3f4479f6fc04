#pragma once

// The process's resident memory, split the way the store's figures need it:
// private memory (heap, stacks: what the process itself allocated) and
// memory mapped from files, with the part that maps one given file.

#include <QFile>
#include <QString>

namespace corvantile::bench {

struct ResidentMemory {
    double privateMb = 0;  // RssAnon
    double mappedMb = 0;   // RssFile + RssShmem: libraries, mapped files
    double fileMb = 0;     // of mappedMb, the mappings of the one file asked for
};

inline ResidentMemory residentMemory(const QString& mappedFile = QString()) {
    ResidentMemory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 2) continue;
            const double mb = parts[1].toDouble() / 1024;
            if (parts[0] == "RssAnon:") memory.privateMb = mb;
            if (parts[0] == "RssFile:" || parts[0] == "RssShmem:") memory.mappedMb += mb;
        }
    }
    if (mappedFile.isEmpty()) return memory;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) return memory;
    const QByteArray path = QFile::encodeName(mappedFile);
    bool inFile = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        // A mapping's first line starts with its address range ("7f..-7f.. r--s ...").
        const int space = line.indexOf(' ');
        if (space > 0 && line.left(space).contains('-') && !line.startsWith("VmFlags")) {
            inFile = line.endsWith(path);
            continue;
        }
        if (inFile && line.startsWith("Rss:"))
            memory.fileMb += line.simplified().split(' ').value(1).toDouble() / 1024;
    }
    return memory;
}

}  // namespace corvantile::bench
