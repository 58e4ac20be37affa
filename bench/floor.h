#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The least a program can do to put servo commands on a line, one write per
// byte. With `drain`, each byte is also waited for with tcdrain (no time
// limit) before the next; without, it is only handed to the driver.
int floor_open(const char* path);
int floor_send_commands(int fd, int commands, int drain);

#ifdef __cplusplus
}
#endif
