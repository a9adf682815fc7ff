/* A client of krx.dll built the way MSVC builds one: krx.h's declarations imported
 * (__declspec(dllimport)), linked by an MSVC-compatible linker against krx.lib
 * with no C run-time. It reads data (DSP_VP0_Len) and calls functions of the
 * DLL through that import library; the exit code says which step failed. */
#include "krx/krx.h"

int mainCRTStartup(void) {
  /* servicemode/data/dsp_vp0.bin: 2524 bytes that start with "KRX ". */
  if (DSP_VP0_Len != 2524 || DSP_VP0_Prog[0] != 0x4B || DSP_VP0_Prog[3] != 0x20) return 3;
  WComSetDeviceName(0, "sim:");
  PortHandle h = WComOpen(0, 57600);
  if (h == KRX_INVALID_HANDLE) return 4;
  const int answered = WPing(h);
  WComClose(h);
  return answered ? 0 : 5;
}
