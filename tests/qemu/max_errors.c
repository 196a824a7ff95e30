/* The floppy driver's error limits of a drive, as FDGETMAXERRS gives them:
 * abort, read_track, reset, recal, reporting on one line. The device is
 * opened for ioctls only, so the drive itself is not touched.
 * Usage: max_errors /dev/fdN */
#include <fcntl.h>
#include <linux/fd.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  struct floppy_max_errors limits;
  int fd;
  if (argc != 2) {
    fprintf(stderr, "usage: max_errors /dev/fdN\n");
    return 2;
  }
  fd = open(argv[1], O_ACCMODE | O_NONBLOCK);
  if (fd < 0 || ioctl(fd, FDGETMAXERRS, &limits) < 0) {
    perror(argv[1]);
    return 1;
  }
  printf("%u %u %u %u %u\n", limits.abort, limits.read_track, limits.reset, limits.recal,
         limits.reporting);
  close(fd);
  return 0;
}
