// The EELITE and EEFULL stores. Their functions report failure through the last EE
// error, which every failure here shows.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "command_table.h"
#include "ee_stores.h"
#include "numbers.h"

namespace krx::cli {
namespace {

constexpr unsigned kMaxId = 65535;

// EELITE's part write rewrites the whole block; EEFULL's writes in place, at most 27
// bytes a request.
const std::array<Store, 2> kStores{{
    {"lite", "EELITE", WGiveEeliteMaxBlockId, WGiveSpaceInfoEelite,
     WGiveEeliteBlockVersionAndSize, WReadEeliteBlockBounded, WReadEelite, WWriteEelite,
     kMaxBlockBytes, WWriteEeliteBlock, WDeleteEeliteDataBlock, WEraseCompleteEelite},
    {"full", "EEFULL", WGiveEefullMaxBlockId, WGiveSpaceInfoEefull,
     WGiveEefullBlockVersionAndSize, WReadEefullBlockBounded, WReadEefull, WWriteEefull, 27,
     WWriteEefullBlock, WDeleteEefullDataBlock, WEraseCompleteEefull},
}};

const Store& store_of(const Session& s) { return ee_store(s.args.store); }

void add_store(CLI::App& command, Args& args) {
  add_choices(command.add_option("STORE", args.store, "lite (EELITE) or full (EEFULL)")->required(), args,
              {"lite", "full"});
}

void add_block(CLI::App& command, Args& args) {
  command.add_option("ID", args.block, "block id")->required()->transform(number_from(0, kMaxId));
}

std::string block_name(const Store& st, unsigned id) {
  return std::string(st.name) + " block " + std::to_string(id);
}

// Gives the JSON of read, write and create the same four fields. The block id comes from the
// arguments, so the caller must have worked on that block.
void describe_block(Session& s, const Store& st, unsigned size, unsigned version) {
  Json& d = s.report.data();
  d["store"] = st.key;
  d["block"] = s.args.block;
  d["size"] = size;
  d["version"] = version;
}

// The block's size and version, for a range check before a part read or write.
bool block_size(Session& s, const Store& st, std::uint16_t* size, int* status) {
  std::uint8_t version = 0;
  // On success the size and version go into the report at once, before the caller checks the
  // range, so they are already there if that check fails. *status is set only on failure.
  if (st.version_and_size(s.port, static_cast<int>(s.args.block), size, &version) == 1) {
    describe_block(s, st, *size, version);
    return true;
  }
  *status = s.report.fail_ee("no size for " + block_name(st, s.args.block));
  return false;
}

bool range_fits(Session& s, const Store& st, std::uint64_t length, std::uint16_t size, int* status) {
  // length has 64 bits, so the sum is formed in 64 bits and cannot wrap. The end may touch the
  // block's size: in a block of 100 bytes, offset 90 with length 10 fits and length 11 does not.
  if (s.args.offset + length <= size) return true;
  *status = s.report.fail_plain("offset " + std::to_string(s.args.offset) + " + length " +
                                std::to_string(length) + " runs past the end of " +
                                block_name(st, s.args.block) + " (" + std::to_string(size) +
                                " bytes)");
  return false;
}

// The bytes read: a dump, or with -o into the file.
int show_bytes(Session& s, std::uint64_t first, std::span<const std::uint8_t> bytes) {
  if (!s.args.output.empty()) {
    int status = kExitOk;
    if (!write_output(s, bytes, &status)) return status;
    s.report.line(std::to_string(bytes.size()) + " bytes into " + s.args.output);
    return kExitOk;
  }
  const std::string dump = hex_dump(first, bytes);
  s.report.text(dump.empty() ? "(no bytes)\n" : dump);
  s.report.data()["data"] = packed_hex(bytes);
  return kExitOk;
}

int read_whole(Session& s, const Store& st) {
  std::vector<std::uint8_t> bytes(kMaxBlockBytes);
  std::uint16_t size = 0;
  std::uint8_t version = 0;
  if (st.read_block(s.port, static_cast<int>(s.args.block), &size, &version, bytes.data(),
                    static_cast<std::uint32_t>(bytes.size())) == 0)
    return s.report.fail_ee("could not read " + block_name(st, s.args.block));
  bytes.resize(size);
  describe_block(s, st, size, version);
  s.report.line(block_name(st, s.args.block) + ": " + std::to_string(size) + " bytes, version " +
                std::to_string(version));
  return show_bytes(s, 0, bytes);
}

int read_part(Session& s, const Store& st) {
  std::uint16_t size = 0;
  int status = kExitOk;
  if (!block_size(s, st, &size, &status) || !range_fits(s, st, s.args.length, size, &status))
    return status;
  std::vector<std::uint8_t> bytes(s.args.length);
  if (st.read_part(s.port, static_cast<int>(s.args.block), static_cast<int>(s.args.offset),
                   static_cast<int>(bytes.size()), bytes.data()) != bytes.size())
    return s.report.fail_ee("could not read " + block_name(st, s.args.block));
  s.report.data()["offset"] = s.args.offset;
  s.report.line(block_name(st, s.args.block) + ": bytes " + std::to_string(s.args.offset) +
                " to " + std::to_string(s.args.offset + bytes.size() - 1) + " of " +
                std::to_string(size));
  return show_bytes(s, s.args.offset, bytes);
}

}  // namespace

std::span<const Store> ee_stores() { return kStores; }
const Store& ee_store(std::string_view key) { return key == kStores[0].key ? kStores[0] : kStores[1]; }

void define_ee_info(CLI::App& command, Args& args) { add_store(command, args); }

int run_ee_info(Session& s) {
  const Store& st = store_of(s);
  std::uint16_t max_id = 0;
  if (st.max_block_id(s.port, &max_id) == 0)
    return s.report.fail_ee(std::string("no highest block id from ") + st.name);
  // The three numbers are passed on in the library's order and without labels, in the text as well
  // as in the JSON.
  std::array<std::uint32_t, 3> space{};
  if (st.space(s.port, &space[0], &space[1], &space[2]) == 0)
    return s.report.fail_ee(std::string("no space information from ") + st.name);
  s.report.line(std::string(st.name) + ": highest block id " + std::to_string(max_id));
  s.report.line("space: " + std::to_string(space[0]) + " " + std::to_string(space[1]) + " " +
                std::to_string(space[2]));
  Json& d = s.report.data();
  d["store"] = st.key;
  d["max_block_id"] = max_id;
  d["space"] = space;
  return kExitOk;
}

void define_ee_read(CLI::App& command, Args& args) {
  add_store(command, args);
  add_block(command, args);
  CLI::Option* offset = command.add_option("OFFSET", args.offset, "first byte of a part")
                            ->transform(number_from(0, kMaxBlockBytes - 1));
  CLI::Option* length = command.add_option("LEN", args.length, "bytes of the part")
                            ->transform(number_from(1, kMaxBlockBytes));
  offset->needs(length);
  length->needs(offset);
  add_output(command, args);
}

int run_ee_read(Session& s) {
  const Store& st = store_of(s);
  // Asks whether OFFSET was typed instead of looking at its value, because 0 is both the default
  // and a valid start of a part.
  return s.command.count("OFFSET") == 0 ? read_whole(s, st) : read_part(s, st);
}

void define_ee_write(CLI::App& command, Args& args) {
  add_store(command, args);
  add_block(command, args);
  command.add_option("OFFSET", args.offset, "first byte to write")
      ->required()
      ->transform(number_from(0, kMaxBlockBytes - 1));
  add_bytes(command, args, "the bytes");
  command.final_callback([&args, &command] { take_payload(command, args, true); });
}

// Writes within the block as it stands (its size is checked first); EEFULL takes the
// bytes in pieces of 27, each acknowledged before the next.
int run_ee_write(Session& s) {
  const Store& st = store_of(s);
  const std::vector<std::uint8_t>& bytes = s.args.payload;
  std::uint16_t size = 0;
  int status = kExitOk;
  if (!block_size(s, st, &size, &status) || !range_fits(s, st, bytes.size(), size, &status))
    return status;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t piece = std::min<std::size_t>(st.write_piece, bytes.size() - written);
    const int at = static_cast<int>(s.args.offset + written);
    if (st.write_part(s.port, static_cast<int>(s.args.block), at, static_cast<int>(piece),
                      bytes.data() + written) != piece)
      break;
    written += piece;
  }
  Json& d = s.report.data();
  d["offset"] = s.args.offset;
  d["written"] = written;
  if (written != bytes.size())
    return s.report.fail_ee("wrote " + std::to_string(written) + " of " +
                            std::to_string(bytes.size()) + " bytes to " +
                            block_name(st, s.args.block));
  s.report.line("wrote " + std::to_string(written) + " bytes to " + block_name(st, s.args.block) +
                " at offset " + std::to_string(s.args.offset));
  return kExitOk;
}

void define_ee_create(CLI::App& command, Args& args) {
  add_store(command, args);
  add_block(command, args);
  command.add_option("SIZE", args.size, "its size in bytes")
      ->required()
      ->transform(number_from(0, kMaxBlockBytes));
  command.add_option("--block-version", args.version, "its version byte (default 0)")
      ->option_text("V")
      ->transform(number_from(0, 255));
  command.add_flag("--yes", args.yes, "replace a block of that id: its bytes are lost");
}

// A block of that id is replaced only with --yes: its size and version are asked first.
int run_ee_create(Session& s) {
  const Store& st = store_of(s);
  const std::string name = block_name(st, s.args.block);
  std::uint16_t old_size = 0;
  std::uint8_t old_version = 0;
  if (st.version_and_size(s.port, static_cast<int>(s.args.block), &old_size, &old_version) == 1) {
    if (!s.args.yes)
      return s.report.fail_plain(name + " exists (" + std::to_string(old_size) + " bytes, version " +
                                 std::to_string(old_version) + "): give --yes to replace it");
  } else if (GiveLastEeError() != kEeNoBlock) {
    return s.report.fail_ee("could not learn whether " + name + " exists");
  }
  const std::vector<std::uint8_t> zeros(s.args.size);
  if (st.write_block(s.port, static_cast<int>(s.args.block), static_cast<int>(s.args.size),
                     static_cast<int>(s.args.version), zeros.data()) == 0)
    return s.report.fail_ee("could not make " + name);
  describe_block(s, st, s.args.size, s.args.version);
  s.report.line("made " + name + ": " + std::to_string(s.args.size) + " zero bytes, version " +
                std::to_string(s.args.version));
  return kExitOk;
}

void define_ee_delete(CLI::App& command, Args& args) {
  add_store(command, args);
  add_block(command, args);
  command.add_flag("--yes", args.yes, "delete it: its bytes are lost");
  command.final_callback([&args] {
    if (!args.yes) throw CLI::ValidationError("ee delete", "the block's bytes are lost: give --yes to delete it");
  });
}

int run_ee_delete(Session& s) {
  const Store& st = store_of(s);
  if (st.delete_block(s.port, static_cast<int>(s.args.block)) == 0)
    return s.report.fail_ee("could not delete " + block_name(st, s.args.block));
  s.report.data()["store"] = st.key;
  s.report.data()["block"] = s.args.block;
  s.report.line("deleted " + block_name(st, s.args.block));
  return kExitOk;
}

void define_ee_erase(CLI::App& command, Args& args) {
  add_store(command, args);
  command.add_flag("--yes", args.yes, "erase it: every block of the store is lost");
  // Failing the parse stops the command before its handler runs. run_ee_erase doesn't look at the
  // flag itself, so this is the only place that asks for consent.
  command.final_callback([&args] {
    if (!args.yes) throw CLI::ValidationError("ee erase", "every block of the store is lost: give --yes to erase it");
  });
}

int run_ee_erase(Session& s) {
  const Store& st = store_of(s);
  if (st.erase(s.port) == 0) return s.report.fail_ee(std::string("could not erase ") + st.name);
  s.report.data()["store"] = st.key;
  s.report.line(std::string("erased ") + st.name);
  return kExitOk;
}

int run_ee_gc(Session& s) {
  // Works on EEFULL alone, so the command has no store argument.
  if (WForceGarbageCollectionEefull(s.port) == 0)
    return s.report.fail_ee("the garbage collection of EEFULL did not complete");
  s.report.line("EEFULL garbage collection done");
  return kExitOk;
}

void define_ee_invalidate(CLI::App& command, Args& args) {
  command.add_option("INSTANCE", args.instance, "the user data instance, 0 to 255")
      ->required()
      ->transform(number_from(0, 255));
}

int run_ee_invalidate(Session& s) {
  if (WInvalidateUserDataInstance(s.port, static_cast<int>(s.args.instance)) == 0)
    return s.report.fail_ee("could not invalidate user data instance " +
                            std::to_string(s.args.instance));
  s.report.data()["instance"] = s.args.instance;
  s.report.line("invalidated user data instance " + std::to_string(s.args.instance));
  return kExitOk;
}

}  // namespace krx::cli
