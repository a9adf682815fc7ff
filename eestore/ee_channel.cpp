// The EE channel: one request and its answer, the retry rule, pending answers,
// erase, the garbage-collection poll, invalidate, and whole-block transfers.
#include "eestore/ee_channel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "eestore/ee_tables.h"
#include "link/answer.h"
#include "link/ee_opcodes.h"
#include "link/frame.h"
#include "link/late_answer.h"
#include "link/port_table.h"
#include "link/request_frame.h"
#include "link/services.h"
#include "platform/clock/clock.h"
#include "platform/stop/stop_request.h"

namespace krx::eestore {

std::int32_t iLastEeError = 0;

void set_ee_error(std::int32_t ee_error) {
  iLastEeError = stop::requested() ? ee_error::kInterrupted : ee_error;
}

namespace {

namespace op = link::op::ee;

using link::Answer;
using link::RequestFrame;

std::uint16_t low16(int v) { return static_cast<std::uint16_t>(v); }

// The EE check byte of `bytes`: their XOR, from 0.
std::uint8_t ee_check_byte(std::span<const std::uint8_t> bytes) {
  std::uint8_t x = 0;
  for (std::uint8_t b : bytes) x ^= b;
  return x;
}

// The answer passes the EE check byte test.
bool passes(const Answer& a) { return MCheckEeAnswer(a.length, a.data.data()); }

// How often a request is sent and whether 'P' means "wait for the real answer".
struct Rule {
  int attempts;
  bool pending;
};
constexpr Rule kRetried{2, false};
constexpr Rule kRetriedPending{2, true};
constexpr Rule kOnce{1, false};

enum class Outcome : std::uint8_t { ok, failed, final };

std::uint8_t opcode(EeStore s, std::uint8_t eelite) {
  return static_cast<std::uint8_t>(s == EeStore::eefull ? eelite + op::kEefullOffset : eelite);
}

bool fail(std::int32_t ee_error) {
  set_ee_error(ee_error);
  return false;
}

bool line_error() {
  return iLastEeError == ee_error::kLineToPc || iLastEeError == ee_error::kLineToPhone;
}

// An EE Frame that is this request's answer: a garbled one (its attempt failed), a
// status byte, which names no opcode, or the echo of its opcode that fits. The echo of
// another opcode, or one that does not fit, answers another request.
bool is_answer(const Answer& a, const EeAnswerShape& e) {
  if (!passes(a) || !link::op::ee::is_opcode(a.data[0])) return true;
  if (a.data[0] != e.opcode) return false;
  if (!e.echoes_instance) return a.length == e.length;
  return a.length != answer_length::kInvalidate || a.data[1] == e.instance;
}

void send_and_receive(PortHandle h, const RequestFrame& rq, const EeAnswerShape& e, Answer& a) {
  MSendEeRequest(h, rq);
  MReceiveEeAnswer(h, e, a);
}

// The answer is the echo; else the last EE error says why not.
bool accept(const Answer& a, std::uint8_t opcode) {
  if (a.length == 0 || !passes(a)) return fail(ee_error::kLineToPhone);
  if (a.data[0] != opcode) {
    MSetEeErrorFromStatus(a.data[0]);
    return false;
  }
  return true;
}

// Each 'P' is followed by one more receive with the slow timeout. `spent` counts the
// milliseconds of those receives over the whole operation; past the budget, give up.
// Each 'P' tells the port that the request is still alive.
Outcome follow_pending(PortHandle h, const EeAnswerShape& e, Answer& a, std::uint64_t& spent) {
  while (a.length != 0 && passes(a) && a.data[0] == kPending) {
    link::note_alive(h);
    if (spent >= waits::kPendingBudget) {
      fail(ee_error::kLineToPhone);
      return Outcome::final;
    }
    const std::uint64_t begin = clock::now_ms();
    {
      link::TemporaryTimeout slow(h, waits::kSlowTimeout);
      MReceiveEeAnswer(h, e, a);
    }
    spent += clock::now_ms() - begin;
  }
  return Outcome::ok;
}

Outcome attempt(PortHandle h, const RequestFrame& rq, const EeAnswerShape& e, Answer& a, Rule rule,
                std::uint64_t& spent) {
  send_and_receive(h, rq, e, a);
  if (rule.pending && follow_pending(h, e, a, spent) == Outcome::final) return Outcome::final;
  return accept(a, rq.opcode()) ? Outcome::ok : Outcome::failed;
}

// A failed attempt is repeated with the same bytes only after a line error. The repeat
// goes out at once and may take the first attempt's late answer: the answer to the
// same request.
bool exchange(PortHandle h, const RequestFrame& rq, Answer& a, Rule rule,
              int length = answer_length::kEcho) {
  const EeAnswerShape e{rq.opcode(), length};
  std::uint64_t spent = 0;
  for (int i = 0; i < rule.attempts; ++i) {
    const Outcome o = attempt(h, rq, e, a, rule, spent);
    if (o == Outcome::ok) return true;
    if (o == Outcome::final || !line_error()) return false;
  }
  return false;
}

RequestFrame request(std::uint8_t opcode) { return {link::service::kEe, opcode}; }

RequestFrame block_request(std::uint8_t opcode, int block_id) {
  RequestFrame rq = request(opcode);
  rq.u16(low16(block_id));
  return rq;
}

// Write-data and write-in-place: block id, offset, then the bytes.
RequestFrame write_request(std::uint8_t opcode, int block_id, int offset, std::uint16_t n,
                           const std::uint8_t* data) {
  RequestFrame rq = block_request(opcode, block_id);
  rq.u16(low16(offset));
  rq.bytes({data, n});
  return rq;
}

}  // namespace

void MSendEeRequest(PortHandle h, const RequestFrame& rq) {
  RequestFrame checked = rq;
  checked.u8(ee_check_byte(rq.data()));
  checked.send(h);
}

void MReceiveEeAnswer(PortHandle h, const EeAnswerShape& e, Answer& a, bool* misfit) {
  a.length = 0;
  for (int i = 0; i < kReceiveReads && !stop::requested(); ++i) {
    Answer f;
    std::uint8_t service = 0;
    clock::Nanos header_at = 0;
    if (!link::read_frame(h, &service, &f.length, f.data.data(), &header_at)) continue;
    const std::uint8_t first = f.data[0];
    if (service == link::service::kEe && link::may_be_answer(h, service, first, header_at) &&
        is_answer(f, e)) {
      // A garbled Frame answers nothing that can be named.
      if (passes(f)) link::note_frame(h, service, first, link::Taken::as_answer);
      a = f;
      return;
    }
    link::note_frame(h, service, first, link::Taken::dropped);
    if (misfit != nullptr && service == link::service::kEe && first == e.opcode) *misfit = true;
  }
}

bool MCheckEeAnswer(int length, const std::uint8_t* answer) {
  if (length < 1 || length > static_cast<int>(link::kMaxReceivedData)) return false;
  const auto n = static_cast<std::size_t>(length - 1);
  return answer[n] == ee_check_byte({answer, n});
}

void MSetEeErrorFromStatus(std::uint8_t status) {
  const auto row = std::ranges::find(kStatusTable, status, &StatusRow::status);
  set_ee_error(row != kStatusTable.end() ? row->ee_error : ee_error::kUnknown);
}

int MRequestGenerateEmptyBlock(EeStore s, PortHandle h, int block_id, int size, int version) {
  RequestFrame rq = block_request(opcode(s, op::kGenerateEmpty), block_id);
  rq.u16(low16(size));
  rq.u8(static_cast<std::uint32_t>(version));
  Answer a;
  return exchange(h, rq, a, kRetriedPending);
}

int MRequestWriteBlockData(EeStore s, PortHandle h, int block_id, int offset, int n,
                           const std::uint8_t* data) {
  if (low16(n) > kMaxWriteData) return 0;
  RequestFrame rq = write_request(opcode(s, op::kWriteData), block_id, offset, low16(n), data);
  Answer a;
  return exchange(h, rq, a, kRetried);
}

int MRequestCloseBlock(EeStore s, PortHandle h, int block_id) {
  RequestFrame rq = block_request(opcode(s, op::kClose), block_id);
  Answer a;
  return exchange(h, rq, a, kRetried);
}

int MRequestReadBlockData(EeStore s, PortHandle h, int block_id, int offset, int n,
                          std::uint8_t* destination) {
  const std::uint16_t count = low16(n);
  RequestFrame rq = block_request(opcode(s, op::kReadData), block_id);
  rq.u16(low16(offset));
  rq.u16(count);
  Answer a;
  // Only an answer of exactly the count is its answer, so the copy stays inside it.
  if (!exchange(h, rq, a, kRetried, answer_length::read_data(count))) return 0;
  if (count > 0) std::memcpy(destination, a.data.data() + 1, count);
  return 1;
}

int MRequestBlockVersionAndSize(EeStore s, PortHandle h, int block_id, std::uint16_t* size,
                                std::uint8_t* version) {
  RequestFrame rq = block_request(opcode(s, op::kVersionAndSize), block_id);
  Answer a;
  if (!exchange(h, rq, a, kRetried, answer_length::kVersionAndSize)) return 0;
  *size = a.u16(1);
  *version = a.data[3];
  return 1;
}

int MRequestMaxBlockId(EeStore s, PortHandle h, std::uint16_t* block_id) {
  RequestFrame rq = request(opcode(s, op::kMaxBlockId));
  Answer a;
  const bool ok = exchange(h, rq, a, kRetried, answer_length::kMaxBlockId);
  *block_id = ok ? a.u16(1) : 0;
  return ok;
}

int MRequestDeleteDataBlock(EeStore s, PortHandle h, int block_id) {
  RequestFrame rq = block_request(opcode(s, op::kDelete), block_id);
  Answer a;
  return exchange(h, rq, a, kRetried);
}

int MRequestSpaceInfo(EeStore s, PortHandle h, std::uint32_t* first, std::uint32_t* second,
                      std::uint32_t* third) {
  RequestFrame rq = request(opcode(s, op::kSpaceInfo));
  Answer a;
  if (!exchange(h, rq, a, kOnce, answer_length::kSpaceInfo)) return 0;
  *first = a.u32(1);
  *second = a.u32(5);
  if (third != nullptr) *third = a.u32(9);
  return 1;
}

// Erasing takes long: the whole exchange runs with the slow timeout.
int MRequestEraseComplete(EeStore s, PortHandle h) {
  RequestFrame rq = request(opcode(s, op::kErase));
  Answer a;
  {
    link::TemporaryTimeout slow(h, waits::kSlowTimeout);
    send_and_receive(h, rq, {rq.opcode()}, a);
  }
  return accept(a, rq.opcode());
}

std::uint16_t MRequestWriteInPlace(PortHandle h, int block_id, int offset, int n,
                                   const std::uint8_t* data) {
  const std::uint16_t count = low16(n);
  if (count > kMaxWriteData) return 0;
  RequestFrame rq = write_request(op::kWriteInPlace, block_id, offset, count, data);
  Answer a;
  return exchange(h, rq, a, kRetriedPending) ? count : 0;
}

// The phone answers when the collection is done: keep reading for a poll period,
// and ask once more only when the first period ended on a line error. A receive that
// finds nothing at once (a line gone, a port timeout of 0) is drawn out, so the poll
// waits out its period instead of spinning; a handle that is no open port has no line
// to poll and fails at once, as every other request does.
int MForceGarbageCollection(PortHandle h) {
  if (link::FindDeviceIndex(h) == link::kNotFound) return fail(ee_error::kLineToPhone);
  RequestFrame rq = request(op::kGarbageCollection);
  const EeAnswerShape e{rq.opcode()};
  for (int period = 0; period < waits::kGcPollPeriods; ++period) {
    MSendEeRequest(h, rq);
    const std::uint64_t start = clock::now_ms();
    do {
      const std::uint64_t began = clock::now_ms();
      Answer a;
      MReceiveEeAnswer(h, e, a);
      if (accept(a, rq.opcode())) return 1;
      const std::uint64_t took = clock::now_ms() - began;
      if (a.length == 0 && took < waits::kGcShortestRead)
        clock::sleep_ms(static_cast<std::uint32_t>(waits::kGcShortestRead - took));
    } while ((clock::now_ms() - start) / 1000 < waits::kGcPollSeconds && !stop::requested());
    if (!line_error()) return 0;
  }
  return 0;
}

int MInvalidateInstance(PortHandle h, int instance) {
  RequestFrame rq = request(op::kInvalidate);
  rq.u8(static_cast<std::uint32_t>(instance));
  Answer a;
  // An answer naming another instance answers another invalidate: when no other comes,
  // it is reported.
  const EeAnswerShape e{rq.opcode(), answer_length::kInvalidate, true, rq.data()[1]};
  bool other_instance = false;
  MSendEeRequest(h, rq);
  MReceiveEeAnswer(h, e, a, &other_instance);
  if (a.length == 0 && other_instance) return fail(ee_error::kOtherInstance);
  if (!accept(a, rq.opcode())) return 0;
  if (a.length != answer_length::kInvalidate) return fail(ee_error::kNotSupported);
  return 1;
}

BlockWrite write_block(EeStore s, PortHandle h, int block_id, int length, int version,
                       const std::uint8_t* data) {
  if (stop::requested()) {
    set_ee_error(ee_error::kInterrupted);
    return BlockWrite::not_begun;
  }
  stop::Uncut uncut;
  if (!MRequestGenerateEmptyBlock(s, h, block_id, length, version))
    return line_error() ? BlockWrite::incomplete : BlockWrite::not_begun;
  const std::uint16_t total = low16(length);
  bool written = true;
  std::uint16_t offset = 0;
  do {
    const std::uint16_t n = std::min<std::uint16_t>(total - offset, kChunk);
    written = MRequestWriteBlockData(s, h, block_id, offset, n, data + offset);
    offset = static_cast<std::uint16_t>(offset + n);
  } while (written && offset < total);
  // The close ends the write the generate-empty began, whatever became of the data.
  const bool closed = MRequestCloseBlock(s, h, block_id);
  return written && closed ? BlockWrite::written : BlockWrite::incomplete;
}

int MWriteBlock(EeStore s, PortHandle h, int block_id, int length, int version,
                const std::uint8_t* data) {
  return write_block(s, h, block_id, length, version, data) == BlockWrite::written;
}

int MReadBlock(EeStore s, PortHandle h, int block_id, std::uint16_t* size,
               std::uint8_t* version, std::uint8_t* destination, std::size_t capacity) {
  std::uint16_t total = 0;
  std::uint8_t v = 0;
  if (!MRequestBlockVersionAndSize(s, h, block_id, &total, &v)) return 0;
  *size = total;
  *version = v;
  if (total > capacity) return 0;
  return MReadBlockData(s, h, block_id, total, destination);
}

int MReadBlockData(EeStore s, PortHandle h, int block_id, std::uint16_t size,
                   std::uint8_t* destination) {
  std::uint16_t offset = 0;
  do {
    const std::uint16_t n = std::min<std::uint16_t>(size - offset, kChunk);
    if (!MRequestReadBlockData(s, h, block_id, offset, n, destination + offset)) return 0;
    offset = static_cast<std::uint16_t>(offset + n);
  } while (offset < size);
  return 1;
}

}  // namespace krx::eestore
