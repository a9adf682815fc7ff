// The database of runs against a real SQLite file and a real PostgreSQL server
// (tests/support/postgres_server.h), the runs in process over the script backend
// against the virtual phone in virtual time: one transaction per record, keyed by
// its run id; a database that is down, locked or newer than the program never stops
// a run, and the records that waited in the spool follow; a password is never shown.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/database_output.h"
#include "app/record_outputs.h"
#include "app/run_database.h"
#include "app/run_spool.h"
#include "phonesim/phone_state.h"
#include "platform/clock/clock.h"
#include "tests/app/app_fixture.h"
#include "tests/app/record_fixture.h"
#include "tests/support/postgres_server.h"
#include "tests/support/sqlite_rows.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

struct RedactCase {
  const char* target;
  const char* shown;
};

TEST(DatabaseTarget, PasswordsAreNeverShown) {
  const RedactCase cases[] = {
      {"runs.sqlite", "runs.sqlite"},
      {"/var/lib/krx/user:pw@host.sqlite", "/var/lib/krx/user:pw@host.sqlite"},  // a file name
      {"postgresql://db.example/line3", "postgresql://db.example/line3"},
      {"postgresql://krx@db.example:5433/line3", "postgresql://krx@db.example:5433/line3"},
      {"postgresql://krx:s3cret@db.example/line3", "postgresql://krx:***@db.example/line3"},
      {"postgres://krx:s3cret@db.example", "postgres://krx:***@db.example"},
      {"postgresql://krx:p@ss:w@rd@db.example/x", "postgresql://krx:***@db.example/x"},
      {"postgresql://:s3cret@db.example/x", "postgresql://:***@db.example/x"},
      {"postgresql://db.example/x?password=s3cret", "postgresql://db.example/x?password=***"},
      {"postgresql://db.example/x?sslmode=require&password=s3cret&connect_timeout=2",
       "postgresql://db.example/x?sslmode=require&password=***&connect_timeout=2"},
      {"postgresql://db.example/x?password=", "postgresql://db.example/x?password="},
      {"postgresql:///krx?service=line3", "postgresql:///krx?service=line3"},
  };
  for (const RedactCase& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(app::redacted_target(c.target), c.shown);
    EXPECT_EQ(app::target_has_password(c.target), std::string(c.target) != c.shown);
  }
  EXPECT_EQ(app::backend_of("runs.sqlite")->name, std::string("SQLite"));
  EXPECT_EQ(app::backend_of("postgresql://x/y")->name, std::string("PostgreSQL"));
  EXPECT_EQ(app::backend_of(""), nullptr);
  EXPECT_EQ(app::spool_folder("/var/spool", "postgresql://krx:s3cret@db.example:5432/line3"),
            "/var/spool/postgresql___krx_____db.example_5432_line3");
}

TEST(DatabaseTarget, ThePasswordIsRefusedOnTheCommandLine) {
  app::Options o;
  std::string error;
  EXPECT_FALSE(parse_args({"--batch", "--db", "postgresql://krx:s3cret@db/x"}, &o, &error));
  EXPECT_EQ(error,
            "--db postgresql://krx:***@db/x: a password on the command line can be read by every user of"
            " this machine; give it in PGPASSFILE (~/.pgpass), a service file or PGPASSWORD");
  EXPECT_FALSE(parse_args({"--batch", "--db", ""}, &o, &error));
  EXPECT_TRUE(parse_args({"--batch", "--db", "a.sqlite", "--db", "postgresql://krx@db/x"}, &o, &error)) << error;
  EXPECT_EQ(o.databases, (std::vector<std::string>{"a.sqlite", "postgresql://krx@db/x"}));
}

// A small reader of an SQLite file, for the test's own checks.
class SqliteFile {
 public:
  explicit SqliteFile(const std::string& path) { sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr); }
  ~SqliteFile() { sqlite3_close_v2(db_); }
  std::vector<std::string> rows(const std::string& sql) const { return sqlite_rows(db_, sql); }
  bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

 private:
  sqlite3* db_ = nullptr;
};

class DatabaseTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    write_ini("[Mobile]\nComPort = 1\n[Station]\nName = db-test\nIdentityData = 3\n");
    phone().state().ident.data[3] = {0x00, 0x00, 0x00, 0x2A};
  }
  void TearDown() override {
    app::gJsonOutput = false;
    app::stop_databases();
    AppTest::TearDown();
  }
  // A batch run; what it said on stderr (the databases' notices).
  std::string run_with(std::vector<std::string> args) {
    args.insert(args.begin(), {"--batch", "--contrast", "300", "--log", "runs.log"});
    ::testing::internal::CaptureStderr();
    rte::script::reset();
    run(args);
    return ::testing::internal::GetCapturedStderr();
  }
  static std::vector<std::string> log_ids() {
    std::vector<std::string> ids;
    std::ifstream in("runs.log");
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(" run_id=") + 8;
      ids.push_back(line.substr(at, 36));
    }
    return ids;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  static std::string spool_of(const std::string& target) {
    return app::spool_folder((dir_of_ini() / "krx-spool").string(), target);
  }
  static fs::path dir_of_ini() { return fs::current_path(); }
  static std::size_t spooled(const std::string& target) { return app::RunSpool(spool_of(target)).waiting().size(); }
};

TEST_F(DatabaseTest, ARunIsOneRowOfSqliteWithItsReasonsAndIdentity) {
  const std::string db = (fs::current_path() / "runs.sqlite").string();
  EXPECT_EQ(run_with({"--db", db}), "");
  phonesim::reset_bench();
  phone().state().ident.identification = 0x80;  // a refused type (its reason), no data
  EXPECT_EQ(run_with({"--db", db}), "");
  const std::vector<std::string> ids = log_ids();
  ASSERT_EQ(ids.size(), 2u);
  SqliteFile f(db);
  EXPECT_EQ(f.rows("SELECT version FROM krx_schema_version"), std::vector<std::string>{"1"});
  EXPECT_EQ(f.rows("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  const auto runs = f.rows(
      "SELECT run_id, station, port, device, usb_serial, operator, program, library, length(started_at),"
      " duration_ms >= 1000, hardware_ident, dut_id, contrast_written, contrast_read, contrast_stored,"
      " outcome, success FROM krx_runs ORDER BY started_at, outcome");
  ASSERT_EQ(runs.size(), 2u);
  const std::string version = WGetLibraryVersion();
  EXPECT_EQ(runs[0], ids[0] + "|db-test|1|sim:|||" + "contrast-adjust " + version + "|" + version +
                         "|24|1|30||44|44|44|pass|1");
  EXPECT_EQ(runs[1], ids[1] + "|db-test|1|sim:|||" + "contrast-adjust " + version + "|" + version +
                         "|24|1|128||NULL|NULL|NULL|refused-type|1");
  EXPECT_EQ(f.rows("SELECT run_id, position, reason FROM krx_run_reasons"),
            std::vector<std::string>{ids[1] + "|0|not possible to change contrast"});
  EXPECT_EQ(sorted(f.rows("SELECT run_id, selector, data FROM krx_run_identity")),
            sorted({ids[0] + "|3|0000002A", ids[1] + "|3|NULL"}));
  // The UTC times are the log's.
  std::ifstream log("runs.log");
  std::string line;
  std::getline(log, line);
  const auto start = line.find(" start=") + 7;
  EXPECT_EQ(f.rows("SELECT started_at FROM krx_runs WHERE run_id = '" + ids[0] + "'"),
            std::vector<std::string>{line.substr(start, 24)});
}

// A record written again (from the spool, by two processes at once) is there once.
TEST_F(DatabaseTest, ARecordWrittenTwiceIsThereOnce) {
  const std::string db = (fs::current_path() / "twice.sqlite").string();
  std::string why;
  auto c = app::backend_of(db)->connect(db, &why);
  ASSERT_TRUE(c) << why;
  ASSERT_TRUE(app::migrate(*c, &why)) << why;
  ASSERT_TRUE(app::migrate(*c, &why)) << why;  // a second time changes nothing
  app::RunRecord r = full_record();
  r.popups = {"first", "second"};
  EXPECT_TRUE(app::write_run(*c, r, &why)) << why;
  EXPECT_TRUE(app::write_run(*c, r, &why)) << why;
  SqliteFile f(db);
  EXPECT_EQ(f.rows("SELECT count(*) FROM krx_runs"), std::vector<std::string>{"1"});
  EXPECT_EQ(f.rows("SELECT count(*) FROM krx_run_reasons"), std::vector<std::string>{"2"});
  EXPECT_EQ(f.rows("SELECT count(*) FROM krx_schema_version"), std::vector<std::string>{"1"});
}

// A file another process holds past the busy timeout: the record waits in the spool,
// the operator is told once, and the next run that gets through takes it along.
TEST_F(DatabaseTest, ALockedSqliteFileKeepsTheRecordInTheSpoolUntilItIsFree) {
  const std::string db = (fs::current_path() / "locked.sqlite").string();
  EXPECT_EQ(run_with({"--db", db}), "");
  {
    SqliteFile holder(db);
    ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
    phonesim::reset_bench();
    const std::string told = run_with({"--db", db});
    EXPECT_EQ(told, "contrast-adjust: the database " + db + " cannot take records (database is locked): they wait in " +
                        spool_of(db) + " and are sent when it is back; the run log has them all\n");
    EXPECT_EQ(spooled(db), 1u);
    ASSERT_TRUE(holder.exec("COMMIT"));
  }
  phonesim::reset_bench();
  EXPECT_EQ(run_with({"--db", db}), "");  // a new program run: nothing was told in it
  EXPECT_EQ(spooled(db), 0u);
  SqliteFile f(db);
  EXPECT_EQ(sorted(f.rows("SELECT run_id FROM krx_runs")), sorted(log_ids()));
  EXPECT_EQ(log_ids().size(), 3u);
}

// A database whose schema is newer than this program's is not written into.
TEST_F(DatabaseTest, ANewerSchemaIsNotWrittenInto) {
  const std::string db = (fs::current_path() / "newer.sqlite").string();
  {
    SqliteFile f(db);
    ASSERT_TRUE(f.exec("CREATE TABLE krx_schema_version (version INTEGER NOT NULL)"));
    ASSERT_TRUE(f.exec("INSERT INTO krx_schema_version VALUES (99)"));
  }
  const std::string told = run_with({"--db", db});
  EXPECT_NE(told.find("(its schema is version 99, newer than this program's 1)"), std::string::npos) << told;
  EXPECT_EQ(spooled(db), 1u);
  SqliteFile f(db);
  EXPECT_EQ(f.rows("SELECT name FROM sqlite_master WHERE name = 'krx_runs'"), std::vector<std::string>{});
}

// A spool file that is no record stands aside; the others are sent.
TEST_F(DatabaseTest, ASpoolFileThatIsNoRecordIsMovedAside) {
  const std::string db = (fs::current_path() / "spool.sqlite").string();
  const app::RunSpool spool(spool_of(db));
  std::string why;
  ASSERT_TRUE(spool.put(full_record(), &why)) << why;
  std::ofstream(fs::path(spool.dir()) / "0f8e3a52-0000-4b7e-9a2f-31c5d7e9b604.json") << "{\"type\": \"run\"";
  EXPECT_EQ(run_with({"--db", db}), "");
  EXPECT_EQ(spooled(db), 0u);
  EXPECT_TRUE(fs::exists(fs::path(spool.dir()) / "0f8e3a52-0000-4b7e-9a2f-31c5d7e9b604.json.bad"));
  SqliteFile f(db);
  EXPECT_EQ(f.rows("SELECT count(*) FROM krx_runs WHERE run_id = '" + full_record().run_id + "'"),
            std::vector<std::string>{"1"});
}

// A password in the configuration file only where no one else can read it.
TEST_F(DatabaseTest, APasswordInTheConfigurationFileOnlyWhereOthersCannotReadIt) {
  write_ini("[Mobile]\nComPort = 1\n[Station]\nDatabase = postgresql://krx:s3cret@127.0.0.1:1/krx\n");
  ASSERT_EQ(::chmod("default.ini", 0644), 0);
  EXPECT_EQ(run({"--batch"}), 1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popups()[0].text,
            "Can't read Station in INI-File default.ini: Database = postgresql://krx:***@127.0.0.1:1/krx holds"
            " a password, and other users can read the file (mode 0644): chmod 600 it, or give the password in"
            " PGPASSFILE (~/.pgpass), a service file or PGPASSWORD");
  EXPECT_TRUE(requests(0x02, 0x14).empty());
  ASSERT_EQ(::chmod("default.ini", 0600), 0);
  // Now taken; the server is not there: the notice names it without the password.
  const std::string told = run_with({});
  EXPECT_NE(told.find("the database postgresql://krx:***@127.0.0.1:1/krx cannot take records"), std::string::npos) << told;
  EXPECT_EQ(told.find("s3cret"), std::string::npos) << told;
  EXPECT_EQ(log_ids().size(), 1u);
}

// ---- PostgreSQL -------------------------------------------------------------------

class PostgresqlTest : public DatabaseTest {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<PostgresServer>(scratch_path("postgres"), KRX_POSTGRES_BIN_DIR);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!server_->cannot_run().empty()) GTEST_SKIP() << server_->cannot_run();
    ASSERT_TRUE(server_->running() || server_->start()) << server_->why();
    DatabaseTest::SetUp();
    ::setenv("PGPASSFILE", server_->password_file().c_str(), 1);
    bool ok = false;
    server_->query("DELETE FROM krx_runs", &ok);  // (none yet in the first test)
  }
  void TearDown() override {
    ::unsetenv("PGPASSFILE");
    DatabaseTest::TearDown();
  }
  static std::unique_ptr<PostgresServer> server_;
};
std::unique_ptr<PostgresServer> PostgresqlTest::server_;

TEST_F(PostgresqlTest, ARunIsOneRowOnTheServerItsPasswordFromPgpassfile) {
  EXPECT_EQ(run_with({"--db", server_->url()}), "");
  phonesim::reset_bench();
  phone().state().faults.silent = true;
  EXPECT_EQ(run_with({"--db", server_->url()}), "");
  const std::vector<std::string> ids = log_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(server_->query("SELECT version FROM krx_schema_version"), std::vector<std::string>{"1"});
  EXPECT_EQ(server_->query("SELECT run_id, station, port, hardware_ident, contrast_read, outcome, success,"
                           " ended_at - started_at = duration_ms * interval '1 ms'"
                           " FROM krx_runs ORDER BY started_at, outcome"),
            (std::vector<std::string>{ids[0] + "|db-test|1|30|44|pass|t|t",
                                      ids[1] + "|db-test|1|NULL|NULL|no-phone|f|t"}));
  EXPECT_EQ(server_->query("SELECT run_id, reason FROM krx_run_reasons"),
            std::vector<std::string>{ids[1] + "|Can't Switch Mobile Into Service Mode"});
  EXPECT_EQ(server_->query("SELECT run_id, data FROM krx_run_identity"), std::vector<std::string>{ids[0] + "|0000002A"});
  // The types are the server's own.
  EXPECT_EQ(server_->query("SELECT pg_typeof(run_id), pg_typeof(started_at), pg_typeof(success) FROM krx_runs LIMIT 1"),
            std::vector<std::string>{"uuid|timestamp with time zone|boolean"});
}

// The server stopped in the middle of a shift and started again: the runs meanwhile
// wait in the spool (the operator told once), then go in with the next run; none is
// lost, none is there twice.
TEST_F(PostgresqlTest, AServerThatIsDownNeverStopsTheLineAndLosesNothing) {
  EXPECT_EQ(run_with({"--db", server_->url()}), "");
  server_->stop();
  std::string told;
  for (int i = 0; i < 2; ++i) {
    phonesim::reset_bench();
    ::testing::internal::CaptureStderr();
    rte::script::reset();
    // Two runs of one program run (a shift of two phones): told once.
    phone().set_next_phone(clock::millis(100));
    run({"--batch", "--continuous", "--runs", "2", "--log", "runs.log", "--db", server_->url()});
    told += ::testing::internal::GetCapturedStderr();
    if (i == 0) {
      EXPECT_EQ(told.find("cannot take records"), told.rfind("cannot take records")) << told;
      EXPECT_NE(told.find("contrast-adjust: the database " + server_->url() + " cannot take records ("),
                std::string::npos)
          << told;
    }
  }
  EXPECT_EQ(spooled(server_->url()), 4u);
  ASSERT_TRUE(server_->start()) << server_->why();
  phonesim::reset_bench();
  told = run_with({"--db", server_->url()});
  EXPECT_EQ(told, "");  // a new program run had not been told the database was down
  EXPECT_EQ(spooled(server_->url()), 0u);
  const std::vector<std::string> ids = log_ids();
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(sorted(server_->query("SELECT run_id FROM krx_runs")), sorted(ids));
  // A record sent again is there once.
  std::string why;
  auto c = app::backend_of(server_->url())->connect(server_->url(), &why);
  ASSERT_TRUE(c) << why;
  app::RunRecord again;
  again = full_record();
  again.run_id = ids[0];
  EXPECT_TRUE(app::write_run(*c, again, &why)) << why;
  EXPECT_EQ(server_->query("SELECT count(*) FROM krx_runs"), std::vector<std::string>{"6"});
}

// Down, then back within one program run: told that it is back, the waiting records sent.
TEST_F(PostgresqlTest, TheOperatorIsToldWhenTheServerIsBack) {
  server_->stop();
  app::use_databases({server_->url()}, (fs::current_path() / "krx-spool").string());
  app::RunRecord r = full_record();
  ::testing::internal::CaptureStderr();
  r.run_id = app::new_run_id();
  app::write_to_databases(r);
  r.run_id = app::new_run_id();
  app::write_to_databases(r);
  ASSERT_TRUE(server_->start()) << server_->why();
  r.run_id = app::new_run_id();
  app::write_to_databases(r);
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(told.find("cannot take records"), told.rfind("cannot take records")) << told;
  EXPECT_NE(told.find("contrast-adjust: the database " + server_->url() + " is back: the waiting records are sent\n"),
            std::string::npos)
      << told;
  EXPECT_EQ(server_->query("SELECT count(*) FROM krx_runs"), std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace krx::test
