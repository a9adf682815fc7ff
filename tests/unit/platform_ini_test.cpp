// The INI object: what a read-modify-write keeps, how bad input is bounded, and
// that a failed write leaves the old file alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif
#ifndef _WIN32
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/ini/ini.h"
#include "platform/ini/ini_encoding.h"
#include "tests/support/scratch.h"
#ifndef _WIN32
#include "tests/support/file_faults.h"
#endif

namespace krx::ini {
namespace {

namespace fs = std::filesystem;

// Round-trip tests: raw bytes are written to a file in a scratch folder, parsed into an IniObject,
// changed in memory by the Put calls, written back and compared byte for byte. A Put does not
// touch the file until Ini_WriteToFile is called, so a failed write can be checked against the
// untouched old text. The tests share dir_ and path_, which are made anew for each test, so
// files_in_dir() can show whether a temporary file was left behind. The narrow read_profile_string
// reads by path without an object and checks what reached the disk.
class IniTest : public ::testing::Test {
 protected:
  // Clears the folder before making it, since anything left at that path would count in
  // files_in_dir().
  void SetUp() override {
    dir_ = krx::test::scratch_path("ini");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "default.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode lets CR LF, NUL and byte-order marks reach the disk as given. The stream is a
  // temporary, so it is flushed and closed by the end of the statement, before a following load()
  // opens the file.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string read() const { return test::file_text(path_, std::ios::binary); }
  // Counts entries of the folder itself, subfolders included, without going into them.
  std::size_t files_in_dir() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}));
  }

  using Ini = std::unique_ptr<IniObject, void (*)(IniText)>;
  // The deleter frees the object at the end of the caller's scope. The check is an EXPECT because
  // a gtest ASSERT returns without a value and cannot stand in a function that returns one.
  Ini load() {
    Ini ini(Ini_New(1), Ini_Dispose);
    EXPECT_EQ(Ini_ReadFromFile(ini.get(), path_.c_str()), kIniOk);
    return ini;
  }

  fs::path dir_;
  std::string path_;
};

// Mixes "key = value" with "Other=keep me", and has comments and a blank line, so a writer that
// tidied lines it was not asked to change would fail the byte comparisons.
constexpr const char* kFile =
    "; station 4\n"
    "[Mobile]\n"
    "ComPort = 3\n"
    "Other=keep me\n"
    "\n"
    "[Devices]\n"
    "COM1 = sim:\n"
    "# a comment\n"
    "COM3 = /dev/ttyUSB0\n";

// The same file as a Windows editor leaves it: CR LF line ends, notes on the
// section lines.
constexpr const char* kCrLfFile =
    "; station 4\r\n"
    "[Mobile]  ; the phone's port\r\n"
    "ComPort = 3\r\n"
    "\r\n"
    "[Devices] # by-id names\r\n"
    "COM1 = sim:\r\n";

TEST_F(IniTest, UnchangedFileIsWrittenBackByteForByte) {
  for (const char* file : {kFile, kCrLfFile}) {
    write(file);
    Ini ini = load();
    ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk);
    EXPECT_EQ(read(), file);
  }
}

// What is put takes the line ends of the file it goes into.
TEST_F(IniTest, PutKeepsTheLineEndsAndNotesOfACrLfFile) {
  write(kCrLfFile);
  Ini ini = load();
  ASSERT_EQ(Ini_PutInt(ini.get(), "Mobile", "ComPort", 7), kIniOk);
  ASSERT_EQ(Ini_PutString(ini.get(), "Log", "File", "runs.log"), kIniOk);
  ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk);
  // The new section sorts before Mobile but goes below the file's leading comment, with a blank
  // line on both sides. Only the number changes in the ComPort line; the note on the section line
  // stays.
  EXPECT_EQ(read(),
            "; station 4\r\n\r\n[Log]\r\nFile = runs.log\r\n\r\n[Mobile]  ; the phone's port\r\n"
            "ComPort = 7\r\n\r\n[Devices] # by-id names\r\nCOM1 = sim:\r\n");
}

TEST_F(IniTest, PutIntChangesOnlyItsItem) {
  write(kFile);
  Ini ini = load();
  // Section and item are found whatever their case, and the file keeps its own spelling: the
  // result below still says Mobile and ComPort.
  ASSERT_EQ(Ini_PutInt(ini.get(), "mobile", "comport", 7), kIniOk);
  ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk);
  EXPECT_EQ(read(),
            "; station 4\n[Mobile]\nComPort = 7\nOther=keep me\n\n[Devices]\nCOM1 = sim:\n"
            "# a comment\nCOM3 = /dev/ttyUSB0\n");
}

TEST_F(IniTest, NewItemsAndSectionsGoToTheirSortedPlace) {
  // Three places are tried: c goes between b and d, section A before the first section, and C
  // after the last. New sections are set off by a blank line.
  write("[B]\nb = 1\nd = 2\n");
  Ini ini = load();
  ASSERT_EQ(Ini_PutInt(ini.get(), "B", "c", 3), kIniOk);
  ASSERT_EQ(Ini_PutInt(ini.get(), "A", "x", 4), kIniOk);
  ASSERT_EQ(Ini_PutInt(ini.get(), "C", "y", 5), kIniOk);
  ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk);
  EXPECT_EQ(read(), "[A]\nx = 4\n\n[B]\nb = 1\nc = 3\nd = 2\n\n[C]\ny = 5\n");
}

// The result is 1 for a number, 0 for a missing item and kIniNotInteger for other text. In the
// last two cases the caller's variable keeps its value, which 99 shows. 99999999999 is all digits
// but does not fit a 32-bit int. A matching pair of quotes is dropped before the number is read; a
// mixed or unclosed pair is not.
TEST_F(IniTest, GetIntTakesOnlyWholeDecimalIntegers) {
  struct Case {
    const char* value;
    int result;
    int expected;
  } cases[] = {
      {"3", 1, 3},       {"-12", 1, -12},           {"+5", 1, 5},
      {"4abc", kIniNotInteger, 99}, {"", kIniNotInteger, 99}, {"abc", kIniNotInteger, 99},
      {"99999999999", kIniNotInteger, 99},
      {"\"3\"", 1, 3},   {"'-4'", 1, -4},          {"\"3'", kIniNotInteger, 99},
      {"\"3", kIniNotInteger, 99},
  };
  for (const Case& c : cases) {
    write(std::string("[Mobile]\nComPort = ") + c.value + "\n");
    Ini ini = load();
    int v = 99;
    EXPECT_EQ(Ini_GetInt(ini.get(), "Mobile", "ComPort", &v), c.result) << c.value;
    EXPECT_EQ(v, c.expected) << c.value;
  }
  // The file of the last case is still on disk, so the section and ComPort exist here and it is
  // the name looked up that is missing.
  Ini ini = load();
  int v = 99;
  EXPECT_EQ(Ini_GetInt(ini.get(), "Mobile", "Missing", &v), 0);
  EXPECT_EQ(Ini_GetInt(ini.get(), "Nowhere", "ComPort", &v), 0);
  EXPECT_EQ(v, 99);
}

TEST_F(IniTest, BadInputIsRefusedWithinBounds) {
  Ini ini(Ini_New(1), Ini_Dispose);
  EXPECT_EQ(Ini_ReadFromFile(ini.get(), (dir_ / "missing.ini").string().c_str()), kIniOpenFailed);
  // The four bytes of "k = " and 4096 more make a line of 4100 bytes. The message counts lines
  // from 1, the section line included.
  write("[A]\nk = " + std::string(kMaxLineBytes, 'v') + "\n");
  EXPECT_EQ(Ini_ReadFromFile(ini.get(), path_.c_str()), kIniTooLarge);
  EXPECT_STREQ(Ini_FileError(ini.get()), "Line 2 is longer than 4096 bytes");
  // Empty lines keep clear of the line limit, so it is the size of the whole file that is refused.
  write(std::string(kMaxFileBytes + 1, '\n'));
  EXPECT_EQ(Ini_ReadFromFile(ini.get(), path_.c_str()), kIniTooLarge);
  // The length is given because the text holds a NUL: 4 bytes of section line and 8 of item line.
  // Without it the string would end after "a".
  write(std::string("[A]\nk = a\0b\n", 12));
  EXPECT_EQ(Ini_ReadFromFile(ini.get(), path_.c_str()), kIniReadFailed);
  // Names and values that would change the structure of the file are refused at the put: a "]"
  // would end the section name early, a "=" would split the key, and a line break would start a
  // section of its own.
  EXPECT_EQ(Ini_PutString(ini.get(), "A]", "k", "v"), kIniBadName);
  EXPECT_EQ(Ini_PutString(ini.get(), "A", "k=1", "v"), kIniBadName);
  EXPECT_EQ(Ini_PutString(ini.get(), "A", "k", "v\n[B]"), kIniBadName);
}

TEST_F(IniTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  write(kFile);
  Ini ini = load();
  ASSERT_EQ(Ini_PutInt(ini.get(), "Mobile", "ComPort", 9), kIniOk);
  fs::create_directory(dir_ / "taken");  // a rename cannot replace a directory
  EXPECT_EQ(Ini_WriteToFile(ini.get(), (dir_ / "taken").string().c_str()), kIniWriteFailed);
  // The two entries are default.ini and the folder "taken"; a temporary file left behind would
  // make three.
  EXPECT_EQ(files_in_dir(), 2u);
  EXPECT_EQ(read(), kFile);
}

TEST_F(IniTest, WriteReplacesAReadOnlyFileAndKeepsItsMode) {
  write(kFile);
  ::chmod(path_.c_str(), 0444);
  // On POSIX a rename needs write permission on the folder, not on the file it replaces, so mode
  // 0444 does not stop the write. The replacement must then be given the old mode.
  Ini ini = load();
  ASSERT_EQ(Ini_PutInt(ini.get(), "Mobile", "ComPort", 5), kIniOk);
  ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_NE(read().find("ComPort = 5\n"), std::string::npos);
  EXPECT_EQ(files_in_dir(), 1u);
  ::chmod(path_.c_str(), 0644);  // Windows removes no read-only file
}

// Quotes around a value are not part of it; the file keeps them when written back.
TEST_F(IniTest, QuotedValuesAreReadWithoutTheirQuotes) {
  // COM4 is a lone quote and COM5 does not begin with one, so neither is a quoted value and both
  // keep their quote characters.
  const char* file = "[Devices]\nCOM1 = \"sim: bench 2\"\nCOM2 = 'x'\nCOM3 = \"\"\nCOM4 = \"\nCOM5 = a\"b\"\n";
  write(file);
  const std::pair<const char*, const char*> cases[] = {
      {"COM1", "sim: bench 2"}, {"COM2", "x"}, {"COM3", ""}, {"COM4", "\""}, {"COM5", "a\"b\""},
  };
  char buf[32];
  for (const auto& [key, value] : cases) {
    // The count returned is the length of the value without its terminator: 12 for COM1, 0 for the
    // empty pair of COM3.
    EXPECT_EQ(read_profile_string("Devices", key, "xxx", buf, sizeof buf, path_.c_str()),
              std::strlen(value));
    EXPECT_STREQ(buf, value) << key;
  }
  Ini ini = load();
  ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk);
  EXPECT_EQ(read(), file);
  // A value put with quotes of its own reads back with them.
  ASSERT_EQ(Ini_PutString(ini.get(), "Devices", "COM2", "'quoted'"), kIniOk);
  ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk);
  // Reading strips one pair of quotes, so the bare text 'quoted' in the file would come back as 6
  // characters. The 8 shows that the put protected the quotes that belong to the value.
  EXPECT_EQ(read_profile_string("Devices", "COM2", "xxx", buf, sizeof buf, path_.c_str()), 8u);
  EXPECT_STREQ(buf, "'quoted'");
}

// A note after a value in quotes is not part of it, and stays on the line when the
// value is put (in quotes, so that it reads back as put); without quotes the whole
// text is the value, as the private-profile read takes it.
TEST_F(IniTest, ANoteAfterAQuotedValueStaysWhenTheValueIsPut) {
  // The ComPort line ends in CR LF and the others in LF, which shows below which line end a
  // changed line gets. In COM3 text follows the closing quote directly, so the whole text is the
  // value.
  write("[Mobile]\nComPort = \"0\" ; none yet\r\nOther = 'x'\t# why\n[Devices]\nCOM2 = sim: ; kept\n"
        "COM3 = \"a\"b ; c\n");
  const std::pair<const char*, const char*> reads[] = {
      {"ComPort", "0"}, {"Other", "x"}, {"COM2", "sim: ; kept"}, {"COM3", "\"a\"b ; c"}};
  Ini ini = load();
  char buf[32];
  for (const auto& [key, value] : reads) {
    // The comparison is by case: COM2 and COM3 begin with a capital COM, while ComPort already
    // differs at its small "o" and is looked up in Mobile, as is Other.
    const char* section = key[0] == 'C' && key[1] == 'O' && key[2] == 'M' && key[3] != 'P' ? "Devices" : "Mobile";
    ASSERT_EQ(Ini_GetString(ini.get(), section, key, buf, sizeof buf), 1) << key;
    EXPECT_STREQ(buf, value) << key;
  }
  // Starts at -1 so that the 0 expected below can only have come from the file.
  int port = -1;
  EXPECT_EQ(Ini_GetInt(ini.get(), "Mobile", "ComPort", &port), 1);
  EXPECT_EQ(port, 0);
  ASSERT_EQ(Ini_PutInt(ini.get(), "Mobile", "ComPort", 1), kIniOk);
  ASSERT_EQ(Ini_PutString(ini.get(), "Mobile", "Other", "y z"), kIniOk);
  // This value has no quotes, so "; kept" is part of it and is replaced along with the rest.
  ASSERT_EQ(Ini_PutString(ini.get(), "Devices", "COM2", "/dev/ttyUSB0"), kIniOk);
  ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk);
  // The put values stand in double quotes, even where the old quotes were single, and the tab
  // before "# why" stays. The ComPort line now ends in LF like its neighbours. COM3 was not put
  // and is unchanged.
  EXPECT_EQ(read(), "[Mobile]\nComPort = \"1\" ; none yet\nOther = \"y z\"\t# why\n[Devices]\n"
                    "COM2 = /dev/ttyUSB0\nCOM3 = \"a\"b ; c\n");
  Ini again = load();
  EXPECT_EQ(Ini_GetInt(again.get(), "Mobile", "ComPort", &port), 1);
  EXPECT_EQ(port, 1);
  // A value that could not read back as itself beside its note is refused.
  EXPECT_EQ(Ini_PutString(again.get(), "Mobile", "ComPort", "2\" ; x"), kIniBadName);
  ASSERT_EQ(Ini_PutString(again.get(), "Mobile", "New", "\"q\" ; not a note"), kIniOk);
  ASSERT_EQ(Ini_WriteToFile(again.get(), path_.c_str()), kIniOk);
  // The value looks like a quoted text with a note after it. All 16 characters must come back, not
  // the one character "q".
  EXPECT_EQ(read_profile_string("Mobile", "New", "xxx", buf, sizeof buf, path_.c_str()), 16u);
  EXPECT_STREQ(buf, "\"q\" ; not a note");
}

#ifndef _WIN32
// What the path names stays as it was, but for the content: a chain of links stays a
// chain and its target is written; hard links, owner, group, mode and extended
// attributes stay.
TEST_F(IniTest, WriteKeepsWhatThePathNames) {
  struct Case {
    const char* name;
    const char* real;  // the file behind default.ini, in the test's folder
    // Makes the case; false where this machine cannot (no user attributes).
    std::function<bool(const std::string& real)> arrange;
    // Runs after the write and looks at the file behind the path, not at the content, which is
    // compared once for all cases.
    std::function<void(const std::string& real)> check;
  };
  // Giving a file to another user needs root; without it that case checks the mode alone.
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"link to a link", "shared/station.ini",
       [&](const std::string& real) {
         // Builds default.ini -> middle.ini -> shared/station.ini. The link targets are relative
         // and are resolved from the folder that holds the link.
         fs::create_directories(dir_ / "shared");
         fs::rename(path_, real);
         fs::create_symlink("shared/station.ini", dir_ / "middle.ini");
         fs::create_symlink("middle.ini", path_);
         return true;
       },
       [&](const std::string&) {
         // A rename onto the path itself would have put a regular file where the link was.
         EXPECT_TRUE(fs::is_symlink(path_));
         EXPECT_TRUE(fs::is_symlink(dir_ / "middle.ini"));
       }},
      {"second hard link", "default.ini",
       [&](const std::string&) {
         fs::create_hard_link(path_, dir_ / "other.ini");
         return true;
       },
       [&](const std::string& real) {
         // A rename would leave this name on a new file with a link count of 1, and other.ini with
         // the old text. Reading the new value through the second name shows that both still share
         // one file.
         EXPECT_EQ(fs::hard_link_count(real), 2u);
         std::ifstream in(dir_ / "other.ini");
         std::stringstream other;
         other << in.rdbuf();
         EXPECT_NE(other.str().find("ComPort = 9\n"), std::string::npos);
       }},
      {"owner, group and mode", "default.ini",
       [&](const std::string& real) {
         return (!root || ::chown(real.c_str(), 4321, 8765) == 0) &&
                ::chmod(real.c_str(), 0640) == 0;
       },
       [&](const std::string& real) {
         struct stat st {};
         ASSERT_EQ(::stat(real.c_str(), &st), 0);
         // The mask takes in the set-id and sticky bits too, so the write may not add one.
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         if (root) {
           EXPECT_EQ(st.st_uid, 4321u);
           EXPECT_EQ(st.st_gid, 8765u);
         }
       }},
      {"extended attribute", "default.ini",
       [&](const std::string& real) {
         // Fails where the file system holds no user attributes; the case is then skipped.
         return ::setxattr(real.c_str(), "user.station", "4", 1, 0) == 0;
       },
       [&](const std::string& real) {
         char v[4] = {};
         EXPECT_EQ(::getxattr(real.c_str(), "user.station", v, sizeof v), 1);
         EXPECT_EQ(v[0], '4');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Links and extra names made by one case would disturb the next, so the folder is built again
    // each time.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write(kFile);
    const std::string real = (dir_ / c.real).string();
    if (!c.arrange(real)) continue;
    Ini ini = load();
    ASSERT_EQ(Ini_PutInt(ini.get(), "Mobile", "ComPort", 9), kIniOk);
    ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk) << Ini_FileError(ini.get());
    // Reads through default.ini, so in the first case the whole chain of links must still lead to
    // the new text.
    EXPECT_EQ(read(), "; station 4\n[Mobile]\nComPort = 9\nOther=keep me\n\n[Devices]\nCOM1 = sim:\n"
                      "# a comment\nCOM3 = /dev/ttyUSB0\n");
    c.check(real);
  }
}

// A folder that cannot be written (the file can): the file is written in place.
// Where that write fails part way (the disk fills up), the old content stays whole.
TEST_F(IniTest, WriteInPlaceWhereTheFolderCannotBeWritten) {
  write(kCrLfFile);
  Ini ini = load();
  ASSERT_EQ(Ini_PutInt(ini.get(), "Mobile", "ComPort", 10), kIniOk);  // one byte longer
  // With the limit at the old size, the new text is one byte too long: the write can begin but
  // cannot finish, which is the case where old content could be lost.
  const std::uintmax_t old_size = fs::file_size(path_);
  {
    krx::test::UnwritableFolder folder(dir_);
    if (!folder.holds()) GTEST_SKIP() << "the folder stays writable here";
    {
      // The limit has a block of its own so that it is gone before the second write, which has to
      // succeed.
      krx::test::FileSizeLimit full(old_size);
      EXPECT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniWriteFailed);
    }
    EXPECT_STREQ(Ini_FileError(ini.get()), "File too large");
    EXPECT_EQ(read(), kCrLfFile);
    // The object still holds its change after the failure, so the same write can be repeated
    // without another put. Success clears the error text.
    ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk) << Ini_FileError(ini.get());
    EXPECT_STREQ(Ini_FileError(ini.get()), "");
  }
  EXPECT_EQ(read(), "; station 4\r\n[Mobile]  ; the phone's port\r\nComPort = 10\r\n\r\n"
                    "[Devices] # by-id names\r\nCOM1 = sim:\r\n");
  EXPECT_EQ(files_in_dir(), 1u);
}

// The rename's temporary file cannot be written either: nothing is left of it and
// the old file is whole.
TEST_F(IniTest, FullDiskLeavesTheOldFileAndNoTemporary) {
  write(kFile);
  Ini ini = load();
  ASSERT_EQ(Ini_PutString(ini.get(), "Mobile", "Other", "a much longer value than before"), kIniOk);
  {
    // The new value is 31 characters against 7, so the text outgrows the 3 spare bytes and the
    // write fails part way.
    krx::test::FileSizeLimit full(fs::file_size(path_) + 3);
    EXPECT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniWriteFailed);
  }
  EXPECT_STREQ(Ini_FileError(ini.get()), "File too large");
  EXPECT_EQ(read(), kFile);
  EXPECT_EQ(files_in_dir(), 1u);
}
#endif

TEST_F(IniTest, ProfileStringFallsBackOnlyWhenTheItemIsMissing) {
  char buf[8];
  // No file exists yet, and a missing file gives the fallback just as a missing item does.
  EXPECT_EQ(read_profile_string("Mobile", "ComPort", "xxx", buf, sizeof buf, path_.c_str()), 3u);
  EXPECT_STREQ(buf, "xxx");
  write("[Mobile]\nComPort =\nLong = 0123456789\n");
  // An item that is present but empty is an answer: the length is 0 and the fallback is not used.
  EXPECT_EQ(read_profile_string("Mobile", "ComPort", "xxx", buf, sizeof buf, path_.c_str()), 0u);
  EXPECT_STREQ(buf, "");
  // A buffer of 8 holds 7 characters and the terminator. A longer value is cut, and the count is
  // of what was copied, not of the 10 characters in the file.
  EXPECT_EQ(read_profile_string("mobile", "LONG", "xxx", buf, sizeof buf, path_.c_str()), 7u);
  EXPECT_STREQ(buf, "0123456");
  EXPECT_EQ(read_profile_string("Mobile", "None", "xxx", buf, sizeof buf, path_.c_str()), 3u);
  EXPECT_STREQ(buf, "xxx");
}

// A file as Windows editors save it: each encoding is read as UTF-8 text, and a
// changed item goes back in the encoding the file had, byte-order mark included.
std::string utf16_bytes(std::u16string_view text, bool big) {
  std::string out;
  for (char16_t u : text) {
    // Splitting by value makes the result independent of the byte order of the machine. U+6E2C
    // gives 6E and 2C, written as 2C 6E in little-endian order.
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big ? hi : lo;
    out += big ? lo : hi;
  }
  return out;
}

struct EncodedFile {
  const char* what;
  std::string before, after;  // the file as saved, and after ComPort = 4 was put
};

TEST_F(IniTest, EachEncodingOfWindowsIsReadAndKeptWhenWritten) {
  const std::u16string text16 = u"[Mobile]\r\nComPort = 3\r\n[Log]\r\nFile = C:\\Pr\u00FCf \u6E2C\u8A66\\log.txt\r\n";
  const std::u16string after16 = u"[Mobile]\r\nComPort = 4\r\n[Log]\r\nFile = C:\\Pr\u00FCf \u6E2C\u8A66\\log.txt\r\n";
  // The literal is broken after \xBC because a hex escape takes in every hex digit that follows,
  // and the "f" would be one.
  const std::string text8 = "[Mobile]\r\nComPort = 3\r\n[Log]\r\nFile = C:\\Pr\xC3\xBC" "f \xE6\xB8\xAC\xE8\xA9\xA6\\log.txt\r\n";
  const std::string after8 = "[Mobile]\r\nComPort = 4\r\n[Log]\r\nFile = C:\\Pr\xC3\xBC" "f \xE6\xB8\xAC\xE8\xA9\xA6\\log.txt\r\n";
  const EncodedFile files[] = {
      {"UTF-8", text8, after8},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + text8, "\xEF\xBB\xBF" + after8},
      {"UTF-16 (Notepad's Unicode)", "\xFF\xFE" + utf16_bytes(text16, false), "\xFF\xFE" + utf16_bytes(after16, false)},
      {"UTF-16 big-endian", "\xFE\xFF" + utf16_bytes(text16, true), "\xFE\xFF" + utf16_bytes(after16, true)},
  };
  for (const EncodedFile& f : files) {
    SCOPED_TRACE(f.what);
    write(f.before);
    Ini ini = load();
    int port = 0;
    EXPECT_EQ(Ini_GetInt(ini.get(), "Mobile", "ComPort", &port), 1);
    EXPECT_EQ(port, 3);
    char log[64] = {};
    EXPECT_EQ(Ini_GetString(ini.get(), "Log", "File", log, sizeof log), 1);
    EXPECT_STREQ(log, "C:\\Pr\xC3\xBC" "f \xE6\xB8\xAC\xE8\xA9\xA6\\log.txt");
    ASSERT_EQ(Ini_PutInt(ini.get(), "Mobile", "ComPort", 4), kIniOk);
    ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk);
    EXPECT_EQ(read(), f.after);
    char buf[8];
    // The read by path must decode the file as well: in UTF-16 the value is two bytes on disk but
    // one character here.
    EXPECT_EQ(read_profile_string("Mobile", "ComPort", "", buf, sizeof buf, path_.c_str()), 1u);
    EXPECT_STREQ(buf, "4");
  }
}

TEST_F(IniTest, BytesOfNoTextAreRefusedWithTheirReason) {
  // Lengths are given because the bytes hold NULs. In the second case 00 D8 is the unit D800, a
  // high surrogate, followed by "[" instead of its low half. In the third a whole unit is zero;
  // the zero high bytes of ordinary letters are not NULs.
  const struct {
    std::string bytes;
    const char* why;
  } cases[] = {
      {std::string("\xFF\xFE[\0M\0" "a", 7), "UTF-16 file of an odd number of bytes"},
      {std::string("\xFF\xFE\x00\xD8[\0", 6), "UTF-16 file with an unpaired surrogate"},
      {std::string("\xFF\xFE[\0\0\0]\0", 8), "File holds a NUL byte"},
      {std::string("[Mobile]\nComPort = 3\0\n", 22), "File holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    write(c.bytes);
    // Made by hand because load() expects the read to succeed.
    Ini ini(Ini_New(0), Ini_Dispose);
    EXPECT_EQ(Ini_ReadFromFile(ini.get(), path_.c_str()), kIniReadFailed);
    EXPECT_STREQ(Ini_FileError(ini.get()), c.why);
  }
}

TEST_F(IniTest, AUtf16FileTakesOnlyTextAsAValue) {
  write("\xFF\xFE" + utf16_bytes(u"[Mobile]\r\nComPort = 3\r\n", false));
  Ini ini = load();
  // The byte FC followed by "r" is not UTF-8, so it has no UTF-16 form to be written in. The next
  // line puts the same name as UTF-8.
  EXPECT_EQ(Ini_PutString(ini.get(), "Mobile", "Name", "J\xFCrgen"), kIniBadName);
  EXPECT_EQ(Ini_PutString(ini.get(), "Mobile", "Name", "J\xC3\xBCrgen"), kIniOk);
}

#ifdef _WIN32
// A file of the ANSI code page (bytes that are not UTF-8), as the narrow profile
// calls and older editors write it: read as its characters, written back in it;
// a character the code page cannot hold makes the file UTF-16 instead of a '?'.
TEST_F(IniTest, AnAnsiFileIsReadAndKeptInItsCodePage) {
  char ansi_path[64] = {};
  BOOL lossy = FALSE;
  // Without best-fit mapping a character the code page lacks is reported in lossy instead of being
  // swapped for a similar one. The length -1 converts the terminator too, so ansi_path can be used
  // as a C string.
  const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"C:\\Pr\u00FCf\\log.txt", -1,
                                      ansi_path, sizeof ansi_path, nullptr, &lossy);
  if (n <= 0 || lossy || GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page has no u-umlaut";
  const std::string ansi = std::string("[Log]\r\nFile = ") + ansi_path + "\r\n";
  write(ansi);
  Ini ini = load();
  char log[64] = {};
  EXPECT_EQ(Ini_GetString(ini.get(), "Log", "File", log, sizeof log), 1);
  EXPECT_STREQ(log, "C:\\Pr\xC3\xBC" "f\\log.txt");
  // Plain ASCII fits the code page, so the file stays in it and the old bytes are unchanged ahead
  // of the new line.
  ASSERT_EQ(Ini_PutString(ini.get(), "Log", "Station", "4"), kIniOk);
  ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk);
  EXPECT_EQ(read(), ansi + "Station = 4\r\n");
  ASSERT_EQ(Ini_PutString(ini.get(), "Log", "Station", "\xE6\xB8\xAC\xE8\xA9\xA6"), kIniOk);
  ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk);
  // The whole file changes encoding, not just the new value: it gains the byte-order mark, and the
  // path read from the code page is carried over as characters.
  EXPECT_EQ(read(), "\xFF\xFE" + utf16_bytes(u"[Log]\r\nFile = C:\\Pr\u00FCf\\log.txt\r\nStation = \u6E2C\u8A66\r\n", false));
}
#endif

TEST_F(IniTest, ANewFileHasTheLineEndsOfTheSystem) {
  // Nothing is read first, so there are no line ends to take over from a file. A first section
  // gets no blank line before it.
  Ini ini(Ini_New(0), Ini_Dispose);
  ASSERT_EQ(Ini_PutInt(ini.get(), "Mobile", "ComPort", 2), kIniOk);
  ASSERT_EQ(Ini_WriteToFile(ini.get(), path_.c_str()), kIniOk);
#ifdef _WIN32
  EXPECT_EQ(read(), "[Mobile]\r\nComPort = 2\r\n");
#else
  EXPECT_EQ(read(), "[Mobile]\nComPort = 2\n");
#endif
}

}  // namespace
}  // namespace krx::ini
