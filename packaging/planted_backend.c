/* A library that announces being loaded: its constructor leaves the file
 * "planted-library-ran" in the current directory. Named like a CPU back end
 * of the recognition library, it shows whether the library loads back ends
 * from a directory it must not search. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void announce(void) {
  int fd = open("planted-library-ran", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) close(fd);
}
