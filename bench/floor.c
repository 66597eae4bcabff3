/* The floor for the whole-run benchmark: the system calls the job cannot do without and nothing
 * else. One getdents64 pass over "." read to the end before the first rename (a renamed entry
 * could otherwise be listed again), then one renameat2(RENAME_NOREPLACE) per name ending in
 * ".mp3" (ASCII case ignored) whose Latin form differs. The Latin form is worked out by the same
 * letter table, in the plainest loop; the benchmark's names hold no decomposed Ё or Й, so this
 * floor does not look for them. No error handling beyond stopping: it is a yardstick, not a tool.
 *
 * With the argument "link", the floor of a file system without RENAME_NOREPLACE (FUSE, NFS): the
 * same loop claims each Latin name with linkat, which never replaces, and drops the old name with
 * unlinkat, two calls per rename and no check between them. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Latin strings for U+0410..U+044F (А..я) in code point order, then Ё (U+0401) and ё (U+0451). */
static const char* const kLatin[64] = {
    "A", "B", "V", "G", "D", "E", "Zh", "Z",  "I",  "Y",    "K",  "L", "M", "N", "O",  "P",
    "R", "S", "T", "U", "F", "H", "Ts", "Ch", "Sh", "Chsh", "''", "Y", "'", "E", "Yu", "Ya",
    "a", "b", "v", "g", "d", "e", "zh", "z",  "i",  "y",    "k",  "l", "m", "n", "o",  "p",
    "r", "s", "t", "u", "f", "h", "ts", "ch", "sh", "chsh", "''", "y", "'", "e", "yu", "ya",
};

static const char* LatinOf(unsigned code) {
  if (code == 0x401) return "Yo";
  if (code == 0x451) return "yo";
  if (code >= 0x410 && code < 0x450) return kLatin[code - 0x410];
  return NULL;
}

static int IsMp3(const char* name, size_t length) {
  if (length < 4) return 0;
  const char* tail = name + length - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'p' && tail[3] == '3';
}

/* Writes the Latin form of `name` into `latin` (room for 4 bytes per input byte plus the NUL);
 * returns whether it differs from `name`. */
static int Transliterate(const char* name, size_t length, char* latin) {
  int changed = 0;
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char lead = (unsigned char)name[i];
    if ((lead == 0xD0 || lead == 0xD1) && i + 1 < length &&
        ((unsigned char)name[i + 1] & 0xC0) == 0x80) {
      const unsigned code = ((lead & 0x1FU) << 6U) | ((unsigned char)name[i + 1] & 0x3FU);
      const char* replacement = LatinOf(code);
      if (replacement != NULL) {
        const size_t size = strlen(replacement);
        memcpy(latin + out, replacement, size);
        out += size;
        ++i;
        changed = 1;
        continue;
      }
    }
    latin[out++] = name[i];
  }
  latin[out] = '\0';
  return changed;
}

int main(int argc, char** argv) {
  const int by_link = argc > 1 && strcmp(argv[1], "link") == 0;
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 1;

  size_t capacity = (size_t)1 << 20;
  size_t filled = 0;
  char* listing = malloc(capacity);
  if (listing == NULL) return 1;
  for (;;) {
    if (capacity - filled < ((size_t)64 << 10)) {
      capacity *= 2;
      listing = realloc(listing, capacity);
      if (listing == NULL) return 1;
    }
    const ssize_t got = getdents64(folder, listing + filled, capacity - filled);
    if (got <= 0) break;
    filled += (size_t)got;
  }

  char latin[4 * 256 + 1];
  for (size_t offset = 0; offset < filled;) {
    const struct dirent64* entry = (const struct dirent64*)(void*)(listing + offset);
    offset += entry->d_reclen;
    const size_t length = strlen(entry->d_name);
    if (!IsMp3(entry->d_name, length)) continue;
    if (!Transliterate(entry->d_name, length, latin)) continue;
    if (!by_link) {
      (void)renameat2(folder, entry->d_name, folder, latin, RENAME_NOREPLACE);
    } else if (linkat(folder, entry->d_name, folder, latin, 0) == 0) {
      (void)unlinkat(folder, entry->d_name, 0);
    }
  }
  free(listing);
  close(folder);
  return 0;
}
