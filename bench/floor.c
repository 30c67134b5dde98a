/* The floor: the least a hook that relays an event can do, as one static C
 * program. It reads standard input, checks the spool directory with lstat,
 * lists it counting "evt-" and "req-" names, writes the bytes to a temporary
 * file, syncs and closes it and renames it into place. No envelope, no
 * quota decision, no name rules: only the system calls. Its file's name
 * does not count against the quota, so it leaves the hook's path alone. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Untouched pages of this buffer cost nothing. */
static char input[(1 << 20) + 65536];

int main(int argc, char** argv) {
  (void)argv;
  /* With any argument: start-up and exit alone, the cost of a process. */
  if (argc > 1) {
    return 0;
  }
  const char* attention = getenv("ZEL_ATTENTION_FILE");
  if (attention == NULL) {
    return 0;
  }
  char directory[4096];
  size_t length = strlen(attention);
  if (length >= 7 && strcmp(attention + length - 7, ".marker") == 0) {
    length -= 7;
  }
  if (length + sizeof ".hooks" > sizeof directory - 64) {
    return 0;
  }
  memcpy(directory, attention, length);
  memcpy(directory + length, ".hooks", sizeof ".hooks");

  size_t size = 0;
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, input + size, sizeof input - size);
    if (count <= 0) {
      break;
    }
    size += (size_t)count;
    if (size == sizeof input) {
      return 0;
    }
  }

  struct stat status;
  if (lstat(directory, &status) != 0 || !S_ISDIR(status.st_mode)) {
    return 0;
  }
  DIR* listing = opendir(directory);
  if (listing == NULL) {
    return 0;
  }
  long counted = 0;
  for (struct dirent* entry = readdir(listing); entry != NULL; entry = readdir(listing)) {
    if (strncmp(entry->d_name, "evt-", 4) == 0 || strncmp(entry->d_name, "req-", 4) == 0) {
      ++counted;
    }
  }
  closedir(listing);
  (void)counted;

  char temporary[4200];
  char final[4200];
  const int temporaryLength =
      snprintf(temporary, sizeof temporary, "%s/.floor-%ld.tmp", directory, (long)getpid());
  const int finalLength = snprintf(final, sizeof final, "%s/floor-1.json", directory);
  if (temporaryLength < 0 || (size_t)temporaryLength >= sizeof temporary || finalLength < 0 ||
      (size_t)finalLength >= sizeof final) {
    return 0;
  }
  const int descriptor = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (descriptor < 0) {
    return 0;
  }
  size_t offset = 0;
  while (offset < size) {
    const ssize_t written = write(descriptor, input + offset, size - offset);
    if (written <= 0) {
      break;
    }
    offset += (size_t)written;
  }
  const int synced = offset == size && fsync(descriptor) == 0;
  close(descriptor);
  if (!synced || rename(temporary, final) != 0) {
    unlink(temporary);
  }
  return 0;
}
