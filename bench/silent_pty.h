// A pseudo terminal whose master nobody writes, for the benchmarks of waits on a
// silent line: every read on its slave runs into its timeout. close_master() makes
// the line go away (a hang-up on the slave).
#pragma once

#include <pty.h>
#include <unistd.h>

#include <string>

namespace krx::bench {

struct SilentPty {
  int master = -1, slave = -1;
  std::string path;
  SilentPty() {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~SilentPty() {
    close_master();
    if (slave >= 0) ::close(slave);
  }
  SilentPty(const SilentPty&) = delete;
  SilentPty& operator=(const SilentPty&) = delete;
  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }
};

}  // namespace krx::bench
