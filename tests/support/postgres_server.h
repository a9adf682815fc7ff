// A real PostgreSQL server of the test's own (Debian's postgresql): a cluster made
// by initdb in a scratch folder, served by postgres on a free port of 127.0.0.1 and
// on a socket in that folder, stopped by its pid. initdb refuses to run as root: a
// root process runs the server's programs as the unprivileged user nobody.
//
// The cluster has a superuser krx_admin (trusted on the socket, for the test's own
// checks) and a login krx with the password of password() and a database krx,
// reached over TCP with a password only (scram-sha-256).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace krx::test {

class PostgresServer {
 public:
  // bin_dir: the folder of initdb and postgres (/usr/lib/postgresql/N/bin). A test's
  // server does not wait for the disk (fsync off); a durable one does, as a line's.
  PostgresServer(std::filesystem::path dir, std::string bin_dir, bool durable = false);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool running() const { return pid_ > 0; }
  // Why this machine cannot run a server of the test's (Debian's postgresql is not
  // installed; root without the user nobody): the suite skips. "" otherwise.
  const std::string& cannot_run() const { return cannot_run_; }
  // Why the server is not there ("" when it is).
  const std::string& why() const { return why_; }
  int port() const { return port_; }
  static const char* password() { return "krx-test-pw"; }
  // postgresql://krx@127.0.0.1:PORT/krx: no password in it.
  std::string url() const;
  // A password file (mode 0600) for url(), for PGPASSFILE.
  std::string password_file() const { return (dir_ / "pgpass").string(); }

  // Stops the server (fast shutdown) and waits for it; starts it again on the port.
  void stop();
  bool start();

  // One statement as krx_admin; the rows, their fields separated by '|'. Empty and
  // *ok false on an error.
  std::vector<std::string> query(const std::string& sql, bool* ok = nullptr) const;

 private:
  bool run_as_owner(const std::vector<std::string>& argv);
  std::string admin_conninfo(const std::string& db) const;

  std::filesystem::path dir_;
  std::string bin_dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  uid_t owner_uid_ = 0;
  gid_t owner_gid_ = 0;
  bool as_other_user_ = false;
  bool durable_ = false;
  std::filesystem::path socket_dir_;  // short: a socket's path has at most 107 bytes
  std::string cannot_run_;
  std::string why_;
};

}  // namespace krx::test
