// Another program on the same machine, for the tests:
//   port_helper hold PATH   keeps PATH open (plainly, no lock) until its
//                           standard input closes; says "held" once it is
//   port_helper open PATH   probes PATH and opens it through the link, and
//                           says what the user would see
// Tests run it as another user where that matters (root opens anything).

#include "ComPort.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    const std::string path = argv[2];
    if (std::strcmp(argv[1], "hold") == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return 1;
        std::puts("held");
        std::fflush(stdout);
        char c;
        while (read(0, &c, 1) > 0) {
        }
        return 0;
    }
    if (std::strcmp(argv[1], "open") == 0) {
        const PortNames names({{"COM1", path}});
        std::puts(ProbePort(path, PortClaims({path}, names.LockDirectories())) ? "listed" : "not listed");
        try {
            TComPort port(names);
            port.Open();
            std::puts("opened");
        } catch (const EComPort& e) {
            std::puts(e.what());
        }
        return 0;
    }
    return 2;
}
