// Preloaded into an installer process on Linux, this plays the Windows rule that a folder cannot
// be renamed while another process has a file below it open: such a rename fails with EBUSY,
// which the stand-in platform takes for a hold, as Windows' sharing violation is. Any open
// descriptor of another process counts (a scanner, an indexer, a process left running).
//
// VENTREL_TEST_SWAP_REFUSALS=N also refuses the first N moves of a committed version into place
// (the release folder, VENTREL_APP_RELEASE_FOLDER, in a folder "ready-*") that nothing else
// refuses, as a scanner reading the new program at that moment would; a negative N refuses them
// all.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int below(const char* path, const char* folder) {
  size_t length = strlen(folder);
  return strncmp(path, folder, length) == 0 && path[length] == '/';
}

// Whether another process has a file below `folder` (a real path) open.
static int held_below(const char* folder) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  char self[32];
  snprintf(self, sizeof self, "%d", (int)getpid());
  int held = 0;
  struct dirent* process;
  while (!held && (process = readdir(proc))) {
    if (process->d_name[0] < '1' || process->d_name[0] > '9' || strcmp(process->d_name, self) == 0) continue;
    char fds_path[300];
    snprintf(fds_path, sizeof fds_path, "/proc/%s/fd", process->d_name);
    DIR* fds = opendir(fds_path);
    if (!fds) continue;
    struct dirent* fd;
    while (!held && (fd = readdir(fds))) {
      char link[600], target[PATH_MAX];
      snprintf(link, sizeof link, "%s/%s", fds_path, fd->d_name);
      ssize_t length = readlink(link, target, sizeof target - 1);
      if (length <= 0) continue;
      target[length] = '\0';
      held = below(target, folder);
    }
    closedir(fds);
  }
  closedir(proc);
  return held;
}

static int is_swap(const char* from) {
  const char* release = getenv("VENTREL_APP_RELEASE_FOLDER");
  const char* name = strrchr(from, '/');
  if (!name || strcmp(name + 1, release ? release : "Release") != 0) return 0;
  const char* parent = name;
  while (parent > from && parent[-1] != '/') --parent;
  return strncmp(parent, "ready-", 6) == 0;
}

static int refused(const char* from) {
  static int swaps_refused = 0;
  struct stat info;
  if (lstat(from, &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
  char folder[PATH_MAX];
  if (realpath(from, folder) && held_below(folder)) return 1;
  const char* limit = getenv("VENTREL_TEST_SWAP_REFUSALS");
  if (limit && is_swap(from)) {
    int most = atoi(limit);
    if (most < 0 || swaps_refused < most) {
      ++swaps_refused;
      return 1;
    }
  }
  return 0;
}

int rename(const char* from, const char* to) {
  static int (*next)(const char*, const char*);
  if (!next) next = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  if (refused(from)) {
    errno = EBUSY;
    return -1;
  }
  return next(from, to);
}
