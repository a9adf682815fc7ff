/* A station's program in C against the installed library: opens COM1 (the
 * virtual phone), pings it and closes the port. */
#include <stdio.h>

#include <krx/krx.h>

int main(void) {
  PortHandle h = WComOpen(0, 57600);
  if (h == KRX_INVALID_HANDLE) {
    char text[81] = {0};
    WComGetErrorString(WComGetLastError(), text);
    fprintf(stderr, "WComOpen: %s\n", text);
    return 1;
  }
  int pinged = WPingMobile(h);
  int closed = WComClose(h);
  printf("ping %d close %d\n", pinged, closed);
  return pinged && closed ? 0 : 1;
}
