#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <optional>
#include <vector>

namespace corvantile::test {

// Damage done to a real SQLite file the way a failing disk or a stray writer
// does it: pages overwritten with other bytes. The file must be closed by
// every connection (its log folded in) before it is damaged.
class DamagedDatabase {
public:
    // The leaf pages of `table`'s b-tree in the order of their rows (the
    // first holds the smallest rowids), found by walking it from its root
    // page in the file itself; empty when the file cannot be read.
    static std::vector<qint64> leafPagesOf(const QString& path, const QString& table) {
        std::vector<qint64> leaves;
        const std::optional<qint64> root = rootPageOf(path, table);
        QFile file(path);
        if (!root || !file.open(QIODevice::ReadOnly)) return leaves;
        const qint64 pageSize = pageSizeOf(file);
        std::vector<qint64> pending{*root};
        while (!pending.empty() && pageSize > 0) {
            const qint64 page = pending.back();
            pending.pop_back();
            const QByteArray bytes = readPage(file, page, pageSize);
            const int header = page == 1 ? 100 : 0;  // page 1 starts with the file header
            if (bytes.size() < header + 12) continue;
            const auto byteAt = [&](int offset) { return quint8(bytes[offset]); };
            const auto u16 = [&](int offset) { return (byteAt(offset) << 8) | byteAt(offset + 1); };
            const auto u32 = [&](int offset) {
                return (qint64(byteAt(offset)) << 24) | (byteAt(offset + 1) << 16) |
                       (byteAt(offset + 2) << 8) | byteAt(offset + 3);
            };
            const int type = byteAt(header);
            if (type == 0x0D) {  // a leaf of a table
                leaves.push_back(page);
                continue;
            }
            if (type != 0x05) continue;  // only interior table pages lead further
            const int cells = u16(header + 3);
            // Taken from the back: the right-most child last, the first cell's first.
            pending.push_back(u32(header + 8));
            for (int i = cells - 1; i >= 0; --i) pending.push_back(u32(u16(header + 12 + 2 * i)));
        }
        return leaves;
    }

    // Overwrites whole pages with bytes that are no page of any kind.
    static bool overwritePages(const QString& path, const std::vector<qint64>& pages) {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite)) return false;
        const qint64 pageSize = pageSizeOf(file);
        if (pageSize <= 0) return false;
        for (const qint64 page : pages) {
            if (!file.seek((page - 1) * pageSize)) return false;
            if (file.write(QByteArray(int(pageSize), char(0xA5))) != pageSize) return false;
        }
        return file.flush();
    }

private:
    static std::optional<qint64> rootPageOf(const QString& path, const QString& table) {
        sqlite3* db = nullptr;
        std::optional<qint64> root;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY,
                            nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?", -1,
                                   &statement, nullptr) == SQLITE_OK) {
                const QByteArray name = table.toUtf8();
                sqlite3_bind_text(statement, 1, name.constData(), int(name.size()),
                                  SQLITE_TRANSIENT);
                if (sqlite3_step(statement) == SQLITE_ROW)
                    root = sqlite3_column_int64(statement, 0);
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return root;
    }

    static qint64 pageSizeOf(QFile& file) {
        if (!file.seek(16)) return 0;
        const QByteArray bytes = file.read(2);
        if (bytes.size() != 2) return 0;
        const int size = (quint8(bytes[0]) << 8) | quint8(bytes[1]);
        return size == 1 ? 65536 : size;
    }

    static QByteArray readPage(QFile& file, qint64 page, qint64 pageSize) {
        if (!file.seek((page - 1) * pageSize)) return {};
        return file.read(pageSize);
    }
};

}  // namespace corvantile::test
