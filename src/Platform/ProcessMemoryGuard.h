#pragma once

namespace corvantile {

// Keeps what the process holds in memory (the data key, tokens, decrypted
// history) out of core files and away from other processes of the same user:
// the process is marked not dumpable (no core file, no ptrace attach, its
// /proc files readable by root only) and its core file size limit is 0, soft
// and hard, for the case where the system dumps non-dumpable processes
// anyway. Called first thing in main, before any secret is loaded. Returns
// false when either could not be set (the program still runs).
bool protectProcessMemory();

}  // namespace corvantile
