// The read limit: each file named on the command line read to its end, one after the other,
// through one reused buffer of 1 MiB, with plain read calls; what a reader that does nothing
// else costs. Files of another owner are read without O_NOATIME, which only the owner may ask.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  std::vector<char> buffer(1 << 20);
  for (int at = 1; at < argc; ++at) {
    int fd = open(argv[at], O_RDONLY | O_NOATIME | O_CLOEXEC);
    if (fd < 0) fd = open(argv[at], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(argv[at]);
      return 1;
    }
    ssize_t got = 0;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
    }
    close(fd);
    if (got < 0) {
      std::perror(argv[at]);
      return 1;
    }
  }
  return 0;
}
