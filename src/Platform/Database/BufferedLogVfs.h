#pragma once

namespace corvantile::db {

// The name of a VFS that behaves as SQLite's default one, except that a
// connection's writes to its write-ahead log are gathered in memory and
// reach the file in large writes: SQLite writes each frame of a commit as two
// small writes (header, page), so a commit of a thousand pages cost two
// thousand system calls. Registered on first use.
//
// Nothing gathered is ever visible to anyone before it is in the file:
// SQLite publishes a commit (and other connections read frames) only after
// the commit's last frame is written, and that write sends everything
// gathered to the file before it returns, reporting its error as a failed
// commit. Every other operation on the log (read, sync, truncate, size,
// lock, close) sends what is gathered first.
const char* bufferedLogVfsName();

}  // namespace corvantile::db
