/*
 * Sets up and runs a throwaway PostgreSQL server for tests. The constructor runs initdb, picks a
 * port, starts postgres and makes the role and database krx, in that order; a failure in one of
 * these steps leaves its reason in why_ and ends the setup. initdb and postgres are both forked
 * and go through exec_as(), as nobody when the tests run as root. stop() and start() can alternate
 * on the same data folder and port. query() connects as administrator over the Unix socket, while
 * url() names the TCP way in for krx.
 */
#include "tests/support/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace krx::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kReadyBound = std::chrono::seconds(20);
constexpr auto kStopBound = std::chrono::seconds(15);
constexpr const char* kUnprivileged = "nobody";

// Binding to port 0 lets the kernel choose a free port, which getsockname() reads back. The socket
// is closed again so that postgres can bind the port; 0 means failure.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// A log of 5000 bytes gives its last 2000, a missing one an empty string.
std::string tail_of(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// The child of a fork: as `uid`/`gid` where asked, output to `log`, then argv.
[[noreturn]] void exec_as(const std::vector<std::string>& argv, bool switch_user, uid_t uid, gid_t gid,
                          const fs::path& log) {
  // Opened before the change of user, so the log needs no write permission for nobody. Appending
  // keeps the output of earlier starts.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out >= 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
  }
  const int in = ::open("/dev/null", O_RDONLY);
  if (in >= 0) ::dup2(in, STDIN_FILENO);
  // The groups must go before the user: after setuid() the process no longer has the right to
  // change them.
  if (switch_user && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// libpq wants PQfinish() even for a connection that failed, to free its memory.
struct FinishConn {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ClearResult {
  void operator()(PGresult* r) const { PQclear(r); }
};

}  // namespace

PostgresServer::PostgresServer(fs::path dir, std::string bin_dir, bool durable)
    : dir_(std::move(dir)), bin_dir_(std::move(bin_dir)), durable_(durable) {
  // Whatever `dir` held before is deleted, so it must be a folder of the test's own.
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_);
  // cannot_run_ is set, along with why_, where the machine lacks something the server needs; a
  // step that fails later sets why_ alone.
  if (!fs::exists(fs::path(bin_dir_) / "initdb") || !fs::exists(fs::path(bin_dir_) / "postgres")) {
    cannot_run_ = "PostgreSQL's server programs are not installed (Debian's postgresql): no initdb in '" +
                  bin_dir_ + "'";
    why_ = cannot_run_;
    return;
  }
  // mkdtemp() replaces the XXXXXX in place. A socket's path must fit in about 100 bytes, which a
  // deep `dir` could exceed.
  std::string sockets = (fs::temp_directory_path() / "krx-pg-XXXXXX").string();
  if (::mkdtemp(sockets.data()) == nullptr) {
    why_ = "no folder for the server's socket";
    return;
  }
  socket_dir_ = sockets;
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam(kUnprivileged);
    if (pw == nullptr) {
      cannot_run_ = "running as root without a user 'nobody' to run PostgreSQL as (initdb refuses root)";
      why_ = cannot_run_;
      return;
    }
    as_other_user_ = true;
    owner_uid_ = pw->pw_uid;
    owner_gid_ = pw->pw_gid;
    for (const fs::path& p : {dir_, socket_dir_})
      if (::chown(p.c_str(), owner_uid_, owner_gid_) != 0) {
        why_ = "cannot give " + p.string() + " to nobody";
        return;
      }
    // The folders above must let nobody through.
    for (fs::path p = dir_.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
      // Others need the execute bit on each parent: for /a/b/pg this looks at /a/b, then /a. Mode
      // 0711 is enough, 0700 is not.
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) {
        why_ = p.string() + " does not let the user nobody through";
        return;
      }
    }
  }
  if (!run_as_owner({bin_dir_ + "/initdb", "-D", (dir_ / "data").string(), "-U", "krx_admin",
                     "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C",
                     "--no-sync"})) {
    why_ = "initdb failed: " + tail_of(dir_ / "initdb.log");
    return;
  }
  // Chosen once and kept, so url() stays valid when the server is stopped and started again.
  port_ = free_port();
  if (!start()) return;
  bool ok = false;
  query(std::string("CREATE ROLE krx LOGIN PASSWORD '") + password() + "'", &ok);
  if (ok) query("CREATE DATABASE krx OWNER krx", &ok);  // (query() connects to krx: below)
  if (!ok) {
    why_ = "cannot make the role and database krx";
    stop();
    return;
  }
  // One host:port:database:user:password line, as libpq reads it. libpq ignores the file if group
  // or others have access to it, hence mode 0600.
  const std::string pgpass = password_file();
  std::ofstream(pgpass) << "127.0.0.1:" << port_ << ":krx:krx:" << password() << "\n";
  ::chmod(pgpass.c_str(), 0600);
}

PostgresServer::~PostgresServer() {
  // The server has to end before its folders are removed, or it would still be writing into them.
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
  if (!socket_dir_.empty()) fs::remove_all(socket_dir_, ec);
}

bool PostgresServer::run_as_owner(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) exec_as(argv, as_other_user_, owner_uid_, owner_gid_, dir_ / "initdb.log");
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PostgresServer::admin_conninfo(const std::string& db) const {
  // A host that begins with a slash makes libpq use the Unix socket in that folder, where initdb's
  // "trust" applies and no password is asked.
  return "host=" + socket_dir_.string() + " port=" + std::to_string(port_) + " user=krx_admin dbname=" + db +
         " connect_timeout=3";
}

std::string PostgresServer::url() const { return "postgresql://krx@127.0.0.1:" + std::to_string(port_) + "/krx"; }

bool PostgresServer::start() {
  if (pid_ > 0) return true;
  const std::vector<std::string> argv{bin_dir_ + "/postgres", "-D", (dir_ / "data").string(), "-p",
                                      std::to_string(port_), "-k", socket_dir_.string(),
                                      "-c", "listen_addresses=127.0.0.1", "-c",
                                      durable_ ? "fsync=on" : "fsync=off"};
  pid_ = ::fork();
  if (pid_ == 0) exec_as(argv, as_other_user_, owner_uid_, owner_gid_, dir_ / "server.log");
  const std::string conninfo = admin_conninfo("postgres");
  const auto deadline = Clock::now() + kReadyBound;
  while (Clock::now() < deadline) {
    int status = 0;
    // Checked before each ping, so a server that fails at once is reported with its log instead of
    // after the full wait.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why_ = "postgres ended at its start: " + tail_of(dir_ / "server.log");
      return false;
    }
    // PQping() needs no valid login and reports OK only once the server accepts connections; while
    // it is still starting the loop goes on.
    if (PQping(conninfo.c_str()) == PQPING_OK) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why_ = "postgres did not answer within 20 s: " + tail_of(dir_ / "server.log");
  stop();
  return false;
}

void PostgresServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGINT);  // fast shutdown: the connections end, the data stays
  const auto deadline = Clock::now() + kStopBound;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    // After a SIGKILL the data folder has had no clean shutdown, so the next start() goes through
    // crash recovery first.
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

// Each call has a connection of its own, so session settings, temporary tables and open
// transactions do not last to the next. Failure and a command without rows both return an empty
// list; only `ok` tells them apart.
std::vector<std::string> PostgresServer::query(const std::string& sql, bool* ok) const {
  if (ok) *ok = false;
  // The role and database are made in the postgres database; everything else is krx's.
  const bool setup = sql.starts_with("CREATE ROLE") || sql.starts_with("CREATE DATABASE");
  std::unique_ptr<PGconn, FinishConn> c(PQconnectdb(admin_conninfo(setup ? "postgres" : "krx").c_str()));
  if (PQstatus(c.get()) != CONNECTION_OK) return {};
  std::unique_ptr<PGresult, ClearResult> r(PQexec(c.get(), sql.c_str()));
  const ExecStatusType status = PQresultStatus(r.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return {};
  std::vector<std::string> rows;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    std::string row;
    // A row of 1 and null becomes "1|NULL", which the text 'NULL' would give as well.
    for (int k = 0; k < PQnfields(r.get()); ++k)
      row += (k ? "|" : "") + std::string(PQgetisnull(r.get(), i, k) ? "NULL" : PQgetvalue(r.get(), i, k));
    rows.push_back(row);
  }
  if (ok) *ok = true;
  return rows;
}

}  // namespace krx::test
