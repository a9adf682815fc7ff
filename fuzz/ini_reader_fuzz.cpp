// The INI reader on any file: read, look items up, put one, write, read the
// written file back. What was put must read back; what was read must survive the
// round trip.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/ini/ini.h"

namespace {

using namespace krx::ini;

// Every name other than "in" yields the output path. The directory is made once per process, and
// the process id in its name keeps parallel fuzzers apart.
const std::string& scratch(const char* what) {
  static const std::string dir = [] {
    std::string d = "/tmp/krx_ini_fuzz_" + std::to_string(::getpid());
    ::mkdir(d.c_str(), 0700);
    return d;
  }();
  static std::array<std::string, 2> paths{dir + "/in.ini", dir + "/out.ini"};
  return std::strcmp(what, "in") == 0 ? paths[0] : paths[1];
}

// Ties disposal to scope, so the early returns below release the handle too.
struct Ini {
  IniText t = Ini_New(0);
  ~Ini() { Ini_Dispose(t); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the reader opens it; opening also truncates a longer earlier input.
  std::ofstream(scratch("in"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  Ini first;
  if (Ini_ReadFromFile(first.t, scratch("in").c_str()) != kIniOk) return 0;

  std::array<char, 64> value{};
  int port = -1;
  Ini_GetInt(first.t, "Mobile", "ComPort", &port);
  const int had_string = Ini_GetString(first.t, "Mobile", "ComPort", value.data(), value.size());
  // A value of 64 characters or more must be cut to leave room for its zero byte.
  if (had_string && std::memchr(value.data(), '\0', value.size()) == nullptr)
    krx::fuzz::broken("string terminated", 0, 0);
  if (Ini_PutInt(first.t, "Mobile", "ComPort", 7) != kIniOk) krx::fuzz::broken("put", 0, 0);
  if (Ini_WriteToFile(first.t, scratch("out").c_str()) != kIniOk) return 0;

  Ini second;
  if (Ini_ReadFromFile(second.t, scratch("out").c_str()) != kIniOk)
    krx::fuzz::broken("written file reads back", 0, 0);
  // Starts at 0, so a lookup that reports success without storing anything still fails the
  // comparison with 7.
  int again = 0;
  if (Ini_GetInt(second.t, "Mobile", "ComPort", &again) != 1 || again != 7)
    krx::fuzz::broken("put item reads back", static_cast<unsigned long long>(again), 7);
  return 0;
}
