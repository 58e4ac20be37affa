#define _GNU_SOURCE
#include "floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

int floor_open(const char* path)
{
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

int floor_send_commands(int fd, int commands, int drain)
{
    for (int i = 0; i < commands; ++i) {
        const unsigned char command[4]
            = {(unsigned char)(i % 16), (unsigned char)(1 + i % 8), (unsigned char)(50 + i % 201), 20};
        for (int b = 0; b < 4; ++b) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            if (poll(&pfd, 1, -1) < 0 || write(fd, &command[b], 1) != 1 || (drain && tcdrain(fd) != 0))
                return -1;
        }
    }
    return 0;
}

long floor_statx_every_descriptor(void)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return -1;
    long seen = 0;
    struct dirent* process;
    while ((process = readdir(proc))) {
        if (process->d_name[0] < '0' || process->d_name[0] > '9')
            continue;
        char path[300];
        snprintf(path, sizeof path, "%s/fd", process->d_name);
        const int folder = openat(dirfd(proc), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* fds = folder < 0 ? NULL : fdopendir(folder);
        if (!fds) {
            if (folder >= 0)
                close(folder);
            continue;
        }
        struct dirent* fd;
        while ((fd = readdir(fds))) {
            struct statx st;
            if (fd->d_name[0] != '.'
                && statx(folder, fd->d_name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO, &st) == 0)
                ++seen;
        }
        closedir(fds);
    }
    closedir(proc);
    return seen;
}
