// krx backup, restore and diff in process against the virtual phone in virtual time:
// the file holds every block of both stores with the phone's identification and a
// checksum; a restore puts them back byte for byte, reads each back, and a stop at
// any moment leaves every block as it was or as the file has it.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/backup_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Blocks = std::map<std::uint16_t, phonesim::EeBlock>;

// Byte i is i * 31 + seed, cut to 8 bits: seed 1 gives 1, 32, 63 and so on. As 31 is odd, no value
// repeats within 256 bytes, so a shifted or swapped piece of a block shows up.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return v;
}

class BackupTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    file_ = scratch_path("backup");
    // A file left by an earlier run has to go first, since backup refuses to write over an
    // existing one unless told to.
    fs::remove(file_);
    fill(state());
  }
  void TearDown() override {
    fs::remove(file_);
    CliTest::TearDown();
  }
  // Blocks in both stores: small and large, versions, an empty one, the contrast block.
  static void fill(phonesim::PhoneState& s) {
    // Each block is a version and its bytes. Versions 0, 1 and 9, an empty block and one of 300
    // bytes make sure that neither the version nor the length can be taken for granted.
    s.ee.eelite().blocks[3] = {1, pattern(40, 1)};
    s.ee.eelite().blocks[65] = {0, pattern(48, 2)};
    s.ee.eelite().blocks[70] = {9, {}};
    s.ee.eelite().blocks[200] = {4, pattern(300, 3)};
    s.ee.eefull().blocks[12] = {2, pattern(100, 4)};
    s.ee.eefull().blocks[5007] = {0, {0x2C, 0x2C}};
  }
  // References into the running phone: a test changes its stores through them, while a copy into
  // Blocks keeps a state for later comparison.
  Blocks& lite() { return state().ee.eelite().blocks; }
  Blocks& full() { return state().ee.eefull().blocks; }
  std::string file() const { return file_.string(); }
  fs::path file_;
};

TEST_F(BackupTest, BackupEraseRestoreGivesThePhoneItsBlocksByteForByte) {
  // Copies, not references, because the phone's own blocks are erased below.
  const Blocks lite_before = lite(), full_before = full();
  ToolRun r = krx({"backup", file()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "EELITE: 4 blocks\nEEFULL: 2 blocks\nbackup of phone 0x001E in " + file() + "\n");
  cli::Backup b;
  std::string why;
  ASSERT_TRUE(cli::parse_backup(file_text(file_), &b, &why)) << why;
  EXPECT_EQ(b.identification, 0x1Eu);
  ASSERT_EQ(b.blocks.size(), 6u);
  // The blocks stand in the file by store and then by id: 3, 65, 70 and 200 of the first store, so
  // index 3 is block 200 with its version 4.
  EXPECT_EQ(b.blocks[3], (cli::BackupBlock{"lite", 200, 4, pattern(300, 3)}));

  ASSERT_EQ(krx({"ee", "erase", "lite", "--yes"}).status, 0);
  ASSERT_EQ(krx({"ee", "erase", "full", "--yes"}).status, 0);
  r = krx({"diff", file()});
  // Status 1 means that differences were found, which is no failure of the command. The list goes
  // to standard output and the sum to standard error.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "EELITE block 3: not on the phone\nEELITE block 65: not on the phone\n"
            "EELITE block 70: not on the phone\nEELITE block 200: not on the phone\n"
            "EEFULL block 12: not on the phone\nEEFULL block 5007: not on the phone\n");
  EXPECT_EQ(r.err, "krx: 6 blocks differ from " + file() + "\n");

  r = krx({"restore", file()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "wrote EELITE block 3 (40 bytes)\nwrote EELITE block 65 (48 bytes)\nwrote EELITE block 70 (0 bytes)\n"
            "wrote EELITE block 200 (300 bytes)\nwrote EEFULL block 12 (100 bytes)\n"
            "wrote EEFULL block 5007 (2 bytes)\n6 blocks written, 0 unchanged, 0 not written\n");
  EXPECT_EQ(lite(), lite_before);
  EXPECT_EQ(full(), full_before);
  r = krx({"diff", file()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "the phone's stores are as in " + file() + "\n");
  // A restore compares before it writes, so a second one finds all six blocks equal and writes
  // none.
  r = krx({"restore", file()});  // nothing to do now
  EXPECT_EQ(r.out, "0 blocks written, 6 unchanged, 0 not written\n");
}

TEST_F(BackupTest, DiffTellsEachDifferenceAndRestoreOnlyAndDryRunChooseWhatIsWritten) {
  ASSERT_EQ(krx({"backup", file()}).status, 0);
  // One kind of difference per block: a flipped bit in byte 7, a version of 5 for 0, one byte less
  // than 100, a missing block, and a block that the file does not have.
  lite()[3].data[7] ^= 1;
  lite()[65].version = 5;
  full()[12].data.pop_back();
  full().erase(5007);
  lite()[99] = {0, {1}};
  ToolRun r = krx({"--json", "diff", file()});
  EXPECT_EQ(r.status, 1);
  const json j = json::parse(r.out, nullptr, false);
  // The differences follow the order of the file, and what is only on the phone comes last, which
  // is why block 99 of the first store stands after those of the second.
  EXPECT_EQ(j["differences"], json::parse(R"([
    {"store":"lite","id":3,"difference":"bytes differ from offset 7"},
    {"store":"lite","id":65,"difference":"version 5 on the phone, 0 in the file"},
    {"store":"full","id":12,"difference":"99 bytes on the phone, 100 in the file"},
    {"store":"full","id":5007,"difference":"not on the phone"},
    {"store":"lite","id":99,"difference":"only on the phone"}])")) << r.out;

  const Blocks changed = lite();
  r = krx({"restore", file(), "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Blocks 70 and 200 are unchanged. The other four would be written and count as not written, and
  // the comparison below confirms that the phone kept its state.
  EXPECT_EQ(r.out,
            "would write EELITE block 3 (40 bytes)\nwould write EELITE block 65 (48 bytes)\n"
            "would write EEFULL block 12 (100 bytes)\nwould write EEFULL block 5007 (2 bytes)\n"
            "0 blocks written, 2 unchanged, 4 not written\n");
  EXPECT_EQ(lite(), changed);

  // A block can be chosen with its store, as in lite:3, or by its number alone, as with 5007.
  r = krx({"restore", file(), "--only", "lite:3", "--only", "5007"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote EELITE block 3 (40 bytes)\nwrote EEFULL block 5007 (2 bytes)\n"
                   "2 blocks written, 0 unchanged, 0 not written\n");
  EXPECT_EQ(lite()[3].data, pattern(40, 1));
  EXPECT_EQ(lite()[65].version, 5);  // not chosen
  EXPECT_EQ(lite().count(99), 1u);   // a restore deletes nothing
}

// A backup is refused when it does not check, or is of another phone unless forced;
// nothing is written then.
TEST_F(BackupTest, RestoreRefusesAFileThatDoesNotCheckAndAnotherPhone) {
  ASSERT_EQ(krx({"backup", file()}).status, 0);
  const std::string good = file_text(file_);
  std::string damaged = good;
  // The search gives the start of the text, and the digit is its character 10, so just the version
  // of block 200 changes from 4 to 5. The file stays valid JSON with a plausible version; only the
  // checksum can tell.
  damaged[damaged.find("\"version\":4")+10] = '5';
  std::ofstream(file_, std::ios::binary) << damaged;
  // The block is emptied on the phone so that any write, even of this one block, would be visible
  // after the refusals.
  lite()[3].data.clear();
  ToolRun r = krx({"restore", file()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(file() + ": the checksum does not hold"), std::string::npos) << r.err;
  EXPECT_TRUE(lite()[3].data.empty());

  std::ofstream(file_, std::ios::binary) << good;
  // The file is whole again, so the identification is now the only thing that stands against the
  // restore. This refusal gives status 1, the damaged file status 2.
  state().ident.identification = 0x22;
  r = krx({"restore", file()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "krx: the phone is of identification 0x0022, " + file() +
                       " is the backup of 0x001E: give --force to restore it onto this phone\n");
  EXPECT_TRUE(lite()[3].data.empty());
  r = krx({"restore", file(), "--force", "--only", "lite:3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lite()[3].data, pattern(40, 1));

  r = krx({"backup", file()});  // a backup is never written over another file
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "krx: " + file() + " exists: give --replace to replace it\n");
  EXPECT_EQ(file_text(file_), good);
}

// A restore stopped at any moment of its exchange: every block as it was or as in the
// file, never a mix; the run says it stopped, and a second restore finishes the work.
TEST_F(BackupTest, RestoreStoppedAtAnyMomentLeavesEveryBlockOldOrNew) {
  ASSERT_EQ(krx({"backup", file()}).status, 0);
  const Blocks lite_new = lite(), full_new = full();
  // The old state differs from the file in four blocks: two with other bytes of the same length,
  // one shorter with another version, and one missing. It is a function because each round below
  // has to build it again.
  const auto make_old = [](phonesim::PhoneState& s) {
    s.ee.eelite().blocks[3].data.assign(40, 0xEE);
    s.ee.eelite().blocks[200] = {7, pattern(250, 9)};
    s.ee.eelite().blocks.erase(65);
    s.ee.eefull().blocks[12].data.assign(100, 0x11);
  };
  make_old(state());
  const Blocks lite_old = lite(), full_old = full();
  restart_stopwatch();
  // A short command measures how long the opening takes, so that the stops below can begin just
  // before the restore's own work.
  ASSERT_EQ(krx({"mode"}).status, 0);
  const double open_ms = elapsed_ms();  // the open and one exchange
  // A fresh bench for the second measurement. The reset also makes it necessary to fill the stores
  // and age them again.
  phonesim::reset_bench();
  fill(state());
  make_old(state());
  restart_stopwatch();
  ASSERT_EQ(krx({"restore", file()}).status, 0);
  const double whole_ms = elapsed_ms();
  int stopped = 0, between_blocks = 0;
  // One full restore per millisecond, from 5 ms before the end of the opening to 5 ms after the
  // end of an undisturbed restore, so that both edges are covered.
  for (double at = open_ms - 5; at < whole_ms + 5; at += 1) {
    phonesim::reset_bench();
    fill(state());
    make_old(state());
    // The stop of the round before has to be cleared before the new one is set, or this restore
    // would end before it began.
    cli::note_stop_signal(0);
    WComClearInterrupt();
    // The clock counts in nanoseconds: a stop at 250 ms is set 250,000,000 ns from now.
    clock::stop_at(clock::now() + static_cast<clock::Nanos>(at * 1e6));
    const ToolRun r = krx({"restore", file()});
    const auto each_old_or_new = [&](const Blocks& now, const Blocks& old_blocks, const Blocks& new_blocks, const char* store) {
      for (const auto& [id, block] : new_blocks) {
        const auto it = now.find(id);
        const auto old_it = old_blocks.find(id);
        const bool is_new = it != now.end() && it->second == block;
        // Block 65 was missing before, so for it the old state means that it is still absent.
        // Block 200 has to be either 250 bytes of version 7 or 300 bytes of version 4; a new
        // version with old bytes would be a mix.
        const bool is_old = old_it == old_blocks.end() ? it == now.end() : it != now.end() && it->second == old_it->second;
        EXPECT_TRUE(is_new || is_old) << store << " block " << id << " mixed, stopped at " << at << " ms";
      }
    };
    each_old_or_new(lite(), lite_old, lite_new, "EELITE");
    each_old_or_new(full(), full_old, full_new, "EEFULL");
    if (r.status == 130) {
      ++stopped;
      // Stopped in the open, the mode or identification check, or between blocks.
      EXPECT_TRUE(r.err.ends_with("krx: stopped\n")) << at << ": " << r.err;
      // The message comes only if the stop fell into the restore itself; a stop in the opening or
      // the checks ends without it.
      const std::size_t told = r.err.find("krx: restore stopped: ");
      if (told != std::string::npos) {
        ++between_blocks;
        EXPECT_NE(r.err.find("; each block is as it was or as in " + file() + "\n", told), std::string::npos) << r.err;
      }
      // All three traces of the stop are removed, or the second restore would be stopped as well.
      clock::stop_at(-1);
      cli::note_stop_signal(0);
      WComClearInterrupt();
      const ToolRun again = krx({"restore", file()});
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(lite(), lite_new) << at;
      EXPECT_EQ(full(), full_new) << at;
    } else {
      // The stop came too late to matter, so the restore must have finished its work in full.
      EXPECT_EQ(r.status, 0) << at << ": " << r.err;
      EXPECT_EQ(lite(), lite_new) << at;
    }
  }
  // Guards the test itself: if timing changed so that hardly any stop fell between blocks, the
  // loop would pass without having shown much.
  EXPECT_GT(between_blocks, 20) << "restore of " << whole_ms - open_ms << " ms, " << stopped << " stopped";
}

}  // namespace
}  // namespace krx::test
