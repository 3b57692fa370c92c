// SPDX-License-Identifier: GPL-3.0-or-later
/* The floor for a program that updates a terminal once a second: one
 * absolute-time timed wake-up and one 40-byte write per second, and nothing
 * else. The benchmark runs it beside IDMINDER on a terminal of the same size.
 *
 *   bench_floor [SECONDS]   (runs until killed without SECONDS)
 */
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? atol(argv[1]) : -1;
  /* 40 bytes: a cursor position, then a line of text whose digits change. */
  char line[] = "\033[8;24H  0 SECONDS LEFT ON THE FLOOR    ";
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long n = 0; seconds < 0 || n < seconds; ++n) {
    next.tv_sec += 1;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) != 0) {
    }
    line[7] = (char)('0' + n / 100 % 10);
    line[8] = (char)('0' + n / 10 % 10);
    line[9] = (char)('0' + n % 10);
    if (write(STDOUT_FILENO, line, sizeof line - 1) < 0) return 1;
  }
  return 0;
}
