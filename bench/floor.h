#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The least a program can do to put servo commands on a line, one write per
// byte. With `drain`, each byte is also waited for with tcdrain (no time
// limit) before the next; without, it is only handed to the driver.
int floor_open(const char* path);
int floor_send_commands(int fd, int commands, int drain);

// The least a look at every process's descriptors costs: one statx of each
// through /proc, on one thread. Returns how many it saw.
long floor_statx_every_descriptor(void);

#ifdef __cplusplus
}
#endif
