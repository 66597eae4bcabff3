/* Runs a command with standard input, output and error on /dev/null and prints, on one line, its
 * wall time in nanoseconds (spawn to exit), peak memory (ru_maxrss, KiB), CPU time in user and
 * kernel mode (microseconds), exit status and page faults that needed no disk (ru_minflt). The
 * whole-run benchmark's driver is a Python program; measuring from here instead keeps Python's own
 * memory out of the child's peak, which exec inherits as a starting point from the process that
 * spawned it. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long Microseconds(struct timeval time) {
  return (long long)time.tv_sec * 1000000 + time.tv_usec;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s command [argument...]\n", argv[0]);
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  struct timespec start;
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child;
  if (posix_spawnp(&child, argv[1], &actions, NULL, argv + 1, environ) != 0) {
    perror(argv[1]);
    return 2;
  }
  int status;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 2;
  clock_gettime(CLOCK_MONOTONIC, &end);
  const long long wall =
      (long long)(end.tv_sec - start.tv_sec) * 1000000000 + (end.tv_nsec - start.tv_nsec);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%lld %ld %lld %lld %d %ld\n", wall, usage.ru_maxrss, Microseconds(usage.ru_utime),
         Microseconds(usage.ru_stime), code, usage.ru_minflt);
  return 0;
}
