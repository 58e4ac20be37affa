/* Part of a busy desktop for the benchmarks: holds COUNT descriptors open
 * (as many as its limit allows) until it is killed. */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    const int wanted = argc > 1 ? atoi(argv[1]) : 100;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    int held = 0;
    const int fd = open("/dev/null", O_RDONLY);
    if (fd >= 0)
        for (held = 1; held < wanted && dup(fd) >= 0; ++held) {
        }
    for (;;)
        pause();
}
