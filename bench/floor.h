#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The least a program can do to put servo commands on a line: per byte, wait
// until the driver takes it, write it, wait until it has left.
int floor_open(const char* path);
int floor_send_commands(int fd, int commands);

#ifdef __cplusplus
}
#endif
