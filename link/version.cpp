// The version of the library, as krx.h writes it.
#include "krx/krx.h"

extern "C" KRX_API const char* WGetLibraryVersion(void) { return KRX_VERSION_STRING; }
