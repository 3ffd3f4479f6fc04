#include "Platform/Database/BufferedLogVfs.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace corvantile::db {

namespace {

constexpr const char* kName = "corvantile-buffered-log";
// Gathered at most before a write goes to the file: the most the default VFS
// writes in one call (it never needs more than one page of at most 64 KiB,
// and a larger write is cut to its low 17 bits, then reported as a full disk).
constexpr int kCapacity = 0x1ffff;
// A frame header: page number, then the database size after a commit (zero
// in every frame but a commit's last), salts and checksums.
constexpr int kFrameHeaderBytes = 24;

sqlite3_vfs* g_base = nullptr;  // the default VFS everything is handed to

// Our part of a file object; the default VFS's object follows it in memory.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    char* buffer;          // the log only, allocated on its first write
    sqlite3_int64 start;   // file offset of buffer[0]
    int length;            // bytes gathered
    bool commitFrameOpen;  // a commit's last frame header was written, its page not yet
};

constexpr int kFileBytes = int((sizeof(File) + 7) / 8 * 8);

sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<File*>(f)->real;
}

// --- Files other than the log: every call handed on as it is ---

// The default VFS's method `method`, called on the file this one wraps.
template <auto method>
struct HandOn;
template <typename R, typename... Args, R (*sqlite3_io_methods::*method)(sqlite3_file*, Args...)>
struct HandOn<method> {
    static R call(sqlite3_file* f, Args... args) {
        return (real(f)->pMethods->*method)(real(f), args...);
    }
};

constexpr auto plainWrite = &HandOn<&sqlite3_io_methods::xWrite>::call;

// --- The log: writes gathered, everything else sends them first ---

int flush(sqlite3_file* f) {
    File* file = reinterpret_cast<File*>(f);
    if (file->length == 0) return SQLITE_OK;
    const int rc =
        file->real->pMethods->xWrite(file->real, file->buffer, file->length, file->start);
    // Written or not, the bytes are handed on: on an error SQLite abandons the
    // transaction, and a retry must not write them a second time.
    file->length = 0;
    return rc;
}

int logClose(sqlite3_file* f) {
    const int flushed = flush(f);
    File* file = reinterpret_cast<File*>(f);
    sqlite3_free(file->buffer);
    file->buffer = nullptr;
    const int rc = HandOn<&sqlite3_io_methods::xClose>::call(f);
    return flushed != SQLITE_OK ? flushed : rc;
}

int logWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 offset) {
    File* file = reinterpret_cast<File*>(f);
    const auto* bytes = static_cast<const unsigned char*>(p);
    const bool commitHeader =
        n == kFrameHeaderBytes && (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
    // The page that follows a commit's last frame header ends the commit's
    // writes: after it SQLite makes the commit visible to other connections.
    const bool endsCommit = file->commitFrameOpen;
    file->commitFrameOpen = commitHeader;
    const bool appends =
        file->length > 0 && offset == file->start + file->length && file->length + n <= kCapacity;
    if (!appends) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    // A commit header that starts a gathering is written at once: SQLite
    // rewrites the headers of frames already in the log, each after reading
    // it, and a rewritten commit header may be the commit's last write.
    if (n > kCapacity || (commitHeader && file->length == 0)) return plainWrite(f, p, n, offset);
    if (!file->buffer) {
        file->buffer = static_cast<char*>(sqlite3_malloc(kCapacity));
        if (!file->buffer) return plainWrite(f, p, n, offset);
    }
    if (file->length == 0) file->start = offset;
    std::memcpy(file->buffer + file->length, p, size_t(n));
    file->length += n;
    return endsCommit ? flush(f) : SQLITE_OK;
}

// A call on the log that first sends what is gathered, then hands on.
template <auto method>
struct AfterFlush;
template <typename... Args, int (*sqlite3_io_methods::*method)(sqlite3_file*, Args...)>
struct AfterFlush<method> {
    static int call(sqlite3_file* f, Args... args) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
        return HandOn<method>::call(f, args...);
    }
};

void logShmBarrier(sqlite3_file* f) {
    flush(f);
    HandOn<&sqlite3_io_methods::xShmBarrier>::call(f);
}

const sqlite3_io_methods kPlainMethods = {3,
                                          HandOn<&sqlite3_io_methods::xClose>::call,
                                          HandOn<&sqlite3_io_methods::xRead>::call,
                                          HandOn<&sqlite3_io_methods::xWrite>::call,
                                          HandOn<&sqlite3_io_methods::xTruncate>::call,
                                          HandOn<&sqlite3_io_methods::xSync>::call,
                                          HandOn<&sqlite3_io_methods::xFileSize>::call,
                                          HandOn<&sqlite3_io_methods::xLock>::call,
                                          HandOn<&sqlite3_io_methods::xUnlock>::call,
                                          HandOn<&sqlite3_io_methods::xCheckReservedLock>::call,
                                          HandOn<&sqlite3_io_methods::xFileControl>::call,
                                          HandOn<&sqlite3_io_methods::xSectorSize>::call,
                                          HandOn<&sqlite3_io_methods::xDeviceCharacteristics>::call,
                                          HandOn<&sqlite3_io_methods::xShmMap>::call,
                                          HandOn<&sqlite3_io_methods::xShmLock>::call,
                                          HandOn<&sqlite3_io_methods::xShmBarrier>::call,
                                          HandOn<&sqlite3_io_methods::xShmUnmap>::call,
                                          HandOn<&sqlite3_io_methods::xFetch>::call,
                                          HandOn<&sqlite3_io_methods::xUnfetch>::call};

// Every call that reads, syncs, sizes, locks or controls the log sends what
// is gathered first.
const sqlite3_io_methods kLogMethods = {3,
                                        logClose,
                                        AfterFlush<&sqlite3_io_methods::xRead>::call,
                                        logWrite,
                                        AfterFlush<&sqlite3_io_methods::xTruncate>::call,
                                        AfterFlush<&sqlite3_io_methods::xSync>::call,
                                        AfterFlush<&sqlite3_io_methods::xFileSize>::call,
                                        AfterFlush<&sqlite3_io_methods::xLock>::call,
                                        AfterFlush<&sqlite3_io_methods::xUnlock>::call,
                                        AfterFlush<&sqlite3_io_methods::xCheckReservedLock>::call,
                                        AfterFlush<&sqlite3_io_methods::xFileControl>::call,
                                        HandOn<&sqlite3_io_methods::xSectorSize>::call,
                                        HandOn<&sqlite3_io_methods::xDeviceCharacteristics>::call,
                                        HandOn<&sqlite3_io_methods::xShmMap>::call,
                                        HandOn<&sqlite3_io_methods::xShmLock>::call,
                                        logShmBarrier,
                                        HandOn<&sqlite3_io_methods::xShmUnmap>::call,
                                        AfterFlush<&sqlite3_io_methods::xFetch>::call,
                                        HandOn<&sqlite3_io_methods::xUnfetch>::call};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = reinterpret_cast<File*>(f);
    file->base.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kFileBytes);
    file->buffer = nullptr;
    file->start = 0;
    file->length = 0;
    file->commitFrameOpen = false;
    const int rc = g_base->xOpen(g_base, name, file->real, flags, outFlags);
    // The methods this wrapper hands on to must all exist; a file without them
    // (none of the default VFS's) would be left to fail here rather than later.
    if (!file->real->pMethods) return rc;
    if (file->real->pMethods->iVersion < 3) {
        file->real->pMethods->xClose(file->real);
        return SQLITE_CANTOPEN;
    }
    file->base.pMethods = (flags & SQLITE_OPEN_WAL) ? &kLogMethods : &kPlainMethods;
    return rc;
}

// The VFS's own calls, handed to the default VFS.
template <auto method>
struct ToBase;
template <typename R, typename... Args, R (*sqlite3_vfs::*method)(sqlite3_vfs*, Args...)>
struct ToBase<method> {
    static R call(sqlite3_vfs*, Args... args) { return (g_base->*method)(g_base, args...); }
};

sqlite3_vfs g_vfs;

}  // namespace

const char* bufferedLogVfsName() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        g_base = sqlite3_vfs_find(nullptr);
        // The default VFS of every Unix build (version 3, system calls
        // included); anything else is used as it is, without gathering.
        if (!g_base || g_base->iVersion < 3) return;
        g_vfs = sqlite3_vfs{3,
                            kFileBytes + g_base->szOsFile,
                            g_base->mxPathname,
                            nullptr,
                            kName,
                            nullptr,
                            open,
                            ToBase<&sqlite3_vfs::xDelete>::call,
                            ToBase<&sqlite3_vfs::xAccess>::call,
                            ToBase<&sqlite3_vfs::xFullPathname>::call,
                            ToBase<&sqlite3_vfs::xDlOpen>::call,
                            ToBase<&sqlite3_vfs::xDlError>::call,
                            ToBase<&sqlite3_vfs::xDlSym>::call,
                            ToBase<&sqlite3_vfs::xDlClose>::call,
                            ToBase<&sqlite3_vfs::xRandomness>::call,
                            ToBase<&sqlite3_vfs::xSleep>::call,
                            ToBase<&sqlite3_vfs::xCurrentTime>::call,
                            ToBase<&sqlite3_vfs::xGetLastError>::call,
                            ToBase<&sqlite3_vfs::xCurrentTimeInt64>::call,
                            ToBase<&sqlite3_vfs::xSetSystemCall>::call,
                            ToBase<&sqlite3_vfs::xGetSystemCall>::call,
                            ToBase<&sqlite3_vfs::xNextSystemCall>::call};
        registered = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
    });
    return registered ? kName : nullptr;
}

}  // namespace corvantile::db
