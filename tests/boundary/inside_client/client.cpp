// A client that reaches past krx.h: the check of the clients' includes must find it
// (the test library_clients_see_insides, which is meant to fail). Never compiled.
#include "krx/krx.h"
#include "link/port_table.h"
