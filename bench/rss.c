/* Peak-memory probe: runs PROGRAM ARGS... as a forked child of this small
 * static process and prints the child's peak resident set in KiB and its
 * minor page faults (from wait4, with those of its own children), then
 * exits with the child's status. A child spawned straight from
 * the harness would report the harness's own peak instead: Linux carries
 * the high-water mark of the address space that exec replaces, and
 * posix_spawn's child starts in the harness's. The child's standard output
 * goes to /dev/null; its standard input is this process's. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    (void)fprintf(stderr, "usage: zel-bench-rss PROGRAM [ARG...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 1;
  }
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
      _exit(127);
    }
    close(null);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) {
    perror("wait4");
    return 1;
  }
  (void)printf("%ld %ld\n", usage.ru_maxrss, usage.ru_minflt);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
