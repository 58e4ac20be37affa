#include "floor.h"

#include <fcntl.h>
#include <poll.h>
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
