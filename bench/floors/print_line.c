/* The exec floor: a process that starts and writes one line, as fast as the loader allows. */
#include <stdio.h>

int main(void) {
  fputs("1|5|unix|/dev/null|grpc|\n", stdout);
  fflush(stdout);
  return 0;
}
