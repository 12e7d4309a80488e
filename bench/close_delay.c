/* LD_PRELOAD shim for bench/closes.sh: every close() of a regular file open for writing first
 * waits CLOSE_DELAY_US microseconds, as a close does on Windows while an on-access scanner looks
 * at the file just written. Other closes (folders, the archive, pipes) are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long delay_us = -1;

int close(int fd) {
  static int (*real_close)(int);
  if (!real_close) real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
  if (delay_us < 0) {
    const char *text = getenv("CLOSE_DELAY_US");
    delay_us = text ? atol(text) : 0;
  }
  if (delay_us > 0) {
    int flags = fcntl(fd, F_GETFL);
    struct stat info;
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      struct timespec wait = {delay_us / 1000000, (delay_us % 1000000) * 1000};
      while (nanosleep(&wait, &wait) != 0) {
      }
    }
  }
  return real_close(fd);
}
