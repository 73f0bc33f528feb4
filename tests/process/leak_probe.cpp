// Turns core dumps off as the programs do, then leaks on purpose: in the
// sanitizer build LeakSanitizer must still find the leak and report it.
#include "platform/CoreDumps.h"

#include <cstdlib>

namespace
{
void *volatile kept;
}

int main()
{
    DisableCoreDumps();
    kept = std::malloc(48);
    kept = nullptr;
    return 0;
}
