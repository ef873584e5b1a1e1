/* A program of someone else's build that uses the installed library through its C header: the
 * SHA-256 of "abc" by the library's digest helper, as upper-case hex by its hex helper. */
#include <stdio.h>
#include <string.h>
#include <trelagent.h>

int main(void) {
  const uint8_t message[] = {'a', 'b', 'c'};
  uint8_t digest[32];
  char hex[2 * sizeof digest + 1];
  calculateValue(message, sizeof message, digest);
  bytes2charArray(digest, (int32_t)sizeof digest, hex);
  printf("%s\n", hex);
  return 0;
}
