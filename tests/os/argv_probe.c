/* A program the backend tests run: it writes what it was given to the file
   named by its first argument, one argument a line, then the descriptors it
   holds open above 2 as "fd N" lines, and exits with status 7. With "hang"
   as its second argument it never ends. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc > 2 && strcmp(argv[2], "hang") == 0)
    for (;;) pause();
  FILE* f = fopen(argv[1], "w");
  if (!f) return 3;
  for (int i = 2; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
  DIR* d = opendir("/proc/self/fd");
  if (d) {
    const int own = dirfd(d), out = fileno(f);
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
      const int fd = atoi(e->d_name);
      if (e->d_name[0] != '.' && fd > 2 && fd != own && fd != out) fprintf(f, "fd %d\n", fd);
    }
    closedir(d);
  }
  fclose(f);
  return 7;
}
