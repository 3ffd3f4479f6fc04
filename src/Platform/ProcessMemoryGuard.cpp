/*
 * Applies both protections one after the other and reports success only when each call returned 0.
 */
#include "Platform/ProcessMemoryGuard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace corvantile {

bool protectProcessMemory() {
    const rlimit noCore{0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &noCore) == 0;
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limited && undumpable;
}

}  // namespace corvantile
