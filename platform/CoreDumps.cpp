#include "CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

void DisableCoreDumps()
{
    // The hard limit too, so that nothing in the process can raise it again.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#ifndef LOCKBOX_SANITIZE
    // A core handler that ignores the limit (a pipe in core_pattern) still
    // gets nothing from a process that is not dumpable.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}
