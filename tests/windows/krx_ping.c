/* krx-ping: pings a phone through krx.dll, as a test station would from C.
 *
 * Usage: krx-ping [PORT [COUNT]]   (COM PORT, 1 to 10; default COM1, 3 pings)
 * Exits 0 when every ping was answered. */
#include <stdio.h>
#include <stdlib.h>

#include "krx/krx.h"

static void print_last_error(const char* what) {
  char function[80];
  char text[80];
  const uint32_t code = WComGetLastError();
  WComGetErrorFunction(code, function);
  WComGetErrorString(code, text);
  printf("%s: 0x%08X %s: %s\n", what, (unsigned)code, function, text);
}

int main(int argc, char** argv) {
  const int port = argc > 1 ? atoi(argv[1]) : 1;
  const int count = argc > 2 ? atoi(argv[2]) : 3;
  char name[256];
  if (port < 1 || port > KRX_PORT_COUNT || count < 1) {
    fprintf(stderr, "usage: krx-ping [PORT [COUNT]]\n");
    return 2;
  }
  WComGetDeviceName(port - 1, name, (int)sizeof name);
  printf("COM%d is %s\n", port, name);
  const PortHandle h = WComOpen(port - 1, 57600);
  if (h == KRX_INVALID_HANDLE) {
    print_last_error("open");
    return 1;
  }
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    const int ok = WPingMobileFast(h);
    printf("ping %d: %s\n", i + 1, ok ? "answered" : "no answer");
    if (ok)
      ++answered;
    else
      print_last_error("ping");
  }
  if (!WComClose(h)) print_last_error("close");
  printf("%d of %d pings answered\n", answered, count);
  return answered == count ? 0 : 1;
}
