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

int plainClose(sqlite3_file* f) {
    return real(f)->pMethods->xClose(real(f));
}
int plainRead(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xRead(real(f), p, n, o);
}
int plainWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xWrite(real(f), p, n, o);
}
int plainTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return real(f)->pMethods->xTruncate(real(f), size);
}
int plainSync(sqlite3_file* f, int flags) {
    return real(f)->pMethods->xSync(real(f), flags);
}
int plainFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int plainLock(sqlite3_file* f, int lock) {
    return real(f)->pMethods->xLock(real(f), lock);
}
int plainUnlock(sqlite3_file* f, int lock) {
    return real(f)->pMethods->xUnlock(real(f), lock);
}
int plainCheckReservedLock(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int plainFileControl(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int sectorSize(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int deviceCharacteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int shmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int shmLock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void shmBarrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int shmUnmap(sqlite3_file* f, int deleteFlag) {
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
int plainFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
    return real(f)->pMethods->xFetch(real(f), o, n, out);
}
int plainUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return real(f)->pMethods->xUnfetch(real(f), o, p);
}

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
    const int rc = plainClose(f);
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

int logRead(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return plainRead(f, p, n, o);
}
int logTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return plainTruncate(f, size);
}
int logSync(sqlite3_file* f, int flags) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return plainSync(f, flags);
}
int logFileSize(sqlite3_file* f, sqlite3_int64* size) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return plainFileSize(f, size);
}
int logLock(sqlite3_file* f, int lock) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return plainLock(f, lock);
}
int logUnlock(sqlite3_file* f, int lock) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return plainUnlock(f, lock);
}
int logCheckReservedLock(sqlite3_file* f, int* out) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return plainCheckReservedLock(f, out);
}
int logFileControl(sqlite3_file* f, int op, void* arg) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return plainFileControl(f, op, arg);
}
void logShmBarrier(sqlite3_file* f) {
    flush(f);
    shmBarrier(f);
}
int logFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return plainFetch(f, o, n, out);
}

const sqlite3_io_methods kPlainMethods = {3,
                                          plainClose,
                                          plainRead,
                                          plainWrite,
                                          plainTruncate,
                                          plainSync,
                                          plainFileSize,
                                          plainLock,
                                          plainUnlock,
                                          plainCheckReservedLock,
                                          plainFileControl,
                                          sectorSize,
                                          deviceCharacteristics,
                                          shmMap,
                                          shmLock,
                                          shmBarrier,
                                          shmUnmap,
                                          plainFetch,
                                          plainUnfetch};

const sqlite3_io_methods kLogMethods = {3,
                                        logClose,
                                        logRead,
                                        logWrite,
                                        logTruncate,
                                        logSync,
                                        logFileSize,
                                        logLock,
                                        logUnlock,
                                        logCheckReservedLock,
                                        logFileControl,
                                        sectorSize,
                                        deviceCharacteristics,
                                        shmMap,
                                        shmLock,
                                        logShmBarrier,
                                        shmUnmap,
                                        logFetch,
                                        plainUnfetch};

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
int deleteFile(sqlite3_vfs*, const char* name, int syncDir) {
    return g_base->xDelete(g_base, name, syncDir);
}
int access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_base->xAccess(g_base, name, flags, out);
}
int fullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_base->xFullPathname(g_base, name, n, out);
}
void* dlOpen(sqlite3_vfs*, const char* name) {
    return g_base->xDlOpen(g_base, name);
}
void dlError(sqlite3_vfs*, int n, char* out) {
    g_base->xDlError(g_base, n, out);
}
void (*dlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_base->xDlSym(g_base, handle, symbol);
}
void dlClose(sqlite3_vfs*, void* handle) {
    g_base->xDlClose(g_base, handle);
}
int randomness(sqlite3_vfs*, int n, char* out) {
    return g_base->xRandomness(g_base, n, out);
}
int sleepFor(sqlite3_vfs*, int microseconds) {
    return g_base->xSleep(g_base, microseconds);
}
int currentTime(sqlite3_vfs*, double* out) {
    return g_base->xCurrentTime(g_base, out);
}
int lastError(sqlite3_vfs*, int n, char* out) {
    return g_base->xGetLastError(g_base, n, out);
}
int currentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_base->xCurrentTimeInt64(g_base, out);
}
int setSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
    return g_base->xSetSystemCall(g_base, name, call);
}
sqlite3_syscall_ptr getSystemCall(sqlite3_vfs*, const char* name) {
    return g_base->xGetSystemCall(g_base, name);
}
const char* nextSystemCall(sqlite3_vfs*, const char* name) {
    return g_base->xNextSystemCall(g_base, name);
}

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
                            deleteFile,
                            access,
                            fullPathname,
                            dlOpen,
                            dlError,
                            dlSym,
                            dlClose,
                            randomness,
                            sleepFor,
                            currentTime,
                            lastError,
                            currentTimeInt64,
                            setSystemCall,
                            getSystemCall,
                            nextSystemCall};
        registered = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
    });
    return registered ? kName : nullptr;
}

}  // namespace corvantile::db
