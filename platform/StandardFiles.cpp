#include "StandardFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void OpenMissingStandardFiles()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free number, which is this one; anything
        // else means the descriptors changed under us, and nothing is kept.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}
