#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include <sys/types.h>

namespace corvantile::test {

// A full disk as SQLite meets it, without root and on any file system: while
// an instance lives, every write of SQLite's own file layer (the default
// "unix" VFS, which the program's buffered log layer hands its writes to)
// fails with ENOSPC, the way write(2) fails on a full disk. It goes through
// the seam SQLite's file layer has for this (xSetSystemCall), so the failure
// reaches the database exactly where a real one does. Reads still work.
// One at a time; the whole process's SQLite connections are affected.
class FullDiskForSQLite {
public:
    FullDiskForSQLite() {
        vfs()->xSetSystemCall(vfs(), "write", reinterpret_cast<sqlite3_syscall_ptr>(&fullWrite));
        vfs()->xSetSystemCall(vfs(), "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&fullPwrite));
        vfs()->xSetSystemCall(vfs(), "pwrite64",
                              reinterpret_cast<sqlite3_syscall_ptr>(&fullPwrite));
        s_failures = 0;
    }
    ~FullDiskForSQLite() {
        // Null restores each call's default.
        for (const char* name : {"write", "pwrite", "pwrite64"})
            vfs()->xSetSystemCall(vfs(), name, nullptr);
    }
    FullDiskForSQLite(const FullDiskForSQLite&) = delete;
    FullDiskForSQLite& operator=(const FullDiskForSQLite&) = delete;

    // Writes refused so far.
    static int failures() { return s_failures; }

private:
    static sqlite3_vfs* vfs() { return sqlite3_vfs_find("unix"); }
    static ssize_t fullWrite(int, const void*, size_t) {
        ++s_failures;
        errno = ENOSPC;
        return -1;
    }
    static ssize_t fullPwrite(int, const void*, size_t, off_t) {
        ++s_failures;
        errno = ENOSPC;
        return -1;
    }

    static inline std::atomic<int> s_failures{0};
};

}  // namespace corvantile::test
