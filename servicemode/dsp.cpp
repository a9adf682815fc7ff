// DSP loading through the phone's Gbs memory allocator, the DSP command channel, and
// the one-Frame requests beneath them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "krx/krx.h"
#include "link/answer.h"
#include "link/arguments.h"
#include "link/device_opcodes.h"
#include "link/error_code.h"
#include "link/gbs_opcodes.h"
#include "link/port_table.h"
#include "link/request_frame.h"
#include "link/services.h"
#include "platform/clock/clock.h"
#include "platform/stop/stop_request.h"
#include "servicemode/data.h"
#include "servicemode/waits.h"

extern "C" {
const uint16_t DSP_VP0_Len = krx::servicemode::kDspVp0Size;
const uint16_t DSP_Funktest_Len = krx::servicemode::kDspFunktestSize;
}

namespace krx::servicemode {
namespace {

namespace service = link::service;
namespace op = link::op;
using link::Fn;
using link::Msg;
using link::RequestFrame;

constexpr std::uint16_t kMaxCommandWords = 14;
constexpr std::uint16_t kCmdInit = 0x0000;
constexpr std::uint16_t kCmdInitFixed = 0x0002;
constexpr std::uint16_t kCmdStart = 0x000B;
constexpr std::uint16_t kCmdStartParameter = 0x0001;
constexpr std::uint16_t kCmdFactoryMode = 0x002C;
constexpr std::uint8_t kAllocAnswerLength = 5;  // opcode + 4 address bytes
constexpr std::uint8_t kVersionAnswerLength = 3;
constexpr int kImagePiece = 25;  // data bytes of one memory write request

RequestFrame device_request(std::uint8_t opcode) { return {service::kDevice, opcode}; }
RequestFrame gbs_request(std::uint8_t opcode) { return {service::kGbs, opcode}; }

int fail(Msg m, Fn fn = Fn::WBootDSP) { return link::fail(fn, m); }

// The image in the pieces of one write request each, so that a stop takes effect
// between them (a poke, once begun, is written whole): false when a piece failed or
// a stop came first.
bool write_image(PortHandle h, uint32_t address, uint16_t length, const uint8_t* image) {
  for (uint16_t done = 0; done < length;) {
    const auto n = static_cast<uint16_t>(std::min<int>(kImagePiece, length - done));
    if (stop::requested() || !WPokeMemory(h, address + done, address + done + n, image + done))
      return false;
    done = static_cast<uint16_t>(done + n);
  }
  return true;
}

bool boot(PortHandle h, uint32_t address) {
  return WBootCommandDSP(h, address) && link::receive(h, service::kDevice, op::device::kDspBoot);
}

int command(PortHandle h, std::span<const std::uint16_t> words) {
  return WCommandDSP(h, static_cast<std::uint16_t>(words.size()), words.data());
}

}  // namespace
}  // namespace krx::servicemode

using namespace krx;
using namespace krx::servicemode;

extern "C" {

KRX_API int WBootCommandDSP(PortHandle h, uint32_t address) {
  return device_request(op::device::kDspBoot).u32(address).send(h);
}

KRX_API int WSendCommandDSP(PortHandle h, uint16_t count, const uint16_t* words) {
  if (count > kMaxCommandWords || !link::given_for(count, words)) return 0;
  RequestFrame r = device_request(op::device::kDspCommand);
  r.u16(count);
  for (uint16_t i = 0; i < count; ++i) r.u16(words[i]);
  return r.send(h);
}

KRX_API int WDSPPrepareToBoot(PortHandle h) {
  return device_request(op::device::kDspPrepareToBoot).send(h);
}
KRX_API int WActivateTimingCommand(PortHandle h) {
  return device_request(op::device::kActivateTiming).send(h);
}
KRX_API int WReadDSPFirmwareVersionCommand(PortHandle h) {
  return device_request(op::device::kDspFirmwareVersion).send(h);
}

KRX_API int WGbsAlloc(PortHandle h, uint16_t size) {
  return gbs_request(op::gbs::kAlloc).u16(size).send(h);
}

KRX_API int WGbsFree(PortHandle h, uint32_t address) {
  return gbs_request(op::gbs::kFree).u32(address).send(h);
}

KRX_API int WGbsRedirect(PortHandle h, uint8_t first, uint8_t second) {
  return gbs_request(op::gbs::kRedirect).u8(first).u8(second).send(h);
}

// These two send nothing and report success for whatever port they are given.
KRX_API int WResetDSP(PortHandle) { return 1; }
KRX_API int WDebugDSP(PortHandle) { return 1; }

KRX_API int WGbsAllocMem(PortHandle h, uint16_t size, uint32_t* address) {
  if (!link::given(address)) return 0;
  link::TemporaryTimeout timeout(h, waits::kAllocAnswer);
  if (!timeout.in_force()) return 0;
  link::Answer a;
  // Only an answer that carries the four address bytes is the allocation's answer; a
  // shorter one, when no other comes, stores 0, never bytes of an older answer.
  constexpr auto kAllocAnswer = link::Expected{service::kGbs, op::gbs::kAlloc, kAllocAnswerLength};
  const link::Received got = WGbsAlloc(h, size) ? link::receive(h, kAllocAnswer, a)
                                                : link::Received::none;
  const uint32_t allocated = got == link::Received::answer ? a.u32(1) : 0;
  if (got != link::Received::none) *address = allocated;
  const bool restored = timeout.restore();
  return allocated != 0 && restored;
}

KRX_API int WGbsFreeMem(PortHandle h, uint32_t address) {
  if (!clock::sleep_ms(waits::kBeforeFree)) return link::fail_interrupted();
  if (!WGbsFree(h, address)) return 0;
  link::receive(h, service::kGbs, op::gbs::kFree);
  return 1;
}

// A stop takes effect before the allocation and between the pieces of the image,
// which then frees the memory again: the DSP as it was. The allocation's answer is
// waited for (it says whether memory is held), and once the boot command is on its
// way the load is finished.
KRX_API int WBootDSP(PortHandle h, uint16_t length, const uint8_t* image) {
  if (!link::given_for(length, image)) return 0;
  if (stop::requested()) return link::fail_interrupted();
  uint32_t address = 0;
  bool allocated = false;
  {
    stop::Uncut uncut;
    allocated = WGbsAllocMem(h, length, &address) != 0;
  }
  if (!allocated) return fail(Msg::CouldNotAllocate);
  const bool written = write_image(h, address, length, image);
  stop::Uncut uncut;
  if (!written || !boot(h, address)) {
    const bool stopped = !written && stop::pending();
    WGbsFreeMem(h, address);
    return stopped ? link::fail_interrupted() : fail(Msg::CouldNotBootDsp);
  }
  if (!WGbsFreeMem(h, address)) return fail(Msg::CouldNotFreeMemory);
  const std::array<uint16_t, 2> start{kCmdStart, kCmdStartParameter};
  if (!command(h, start)) return fail(Msg::CouldNotSendDspCommand);
  return 1;
}

KRX_API int WCommandDSP(PortHandle h, uint16_t count, const uint16_t* words) {
  if (!WSendCommandDSP(h, count, words)) return 0;
  return link::receive(h, service::kDevice, op::device::kDspCommand);
}

// Sends two fixed words and the eight parameters as one command of ten words, within the limit of
// 14. The 8-bit parameters d, e and f are widened, so each takes a full 16-bit word in the Frame.
KRX_API int WInitDSP(PortHandle h, uint16_t a, uint16_t b, uint16_t c, uint8_t d, uint8_t e,
                     uint8_t f, uint16_t g, uint16_t i) {
  const std::array<uint16_t, 10> words{kCmdInit, kCmdInitFixed, a, b, c, d, e, f, g, i};
  return command(h, words);
}

KRX_API int WSetDSPFactoryMode(PortHandle h, uint16_t mode) {
  // Only 0 and 1 are accepted; another value returns 0 before anything is sent.
  if (mode > 1) return 0;
  const std::array<uint16_t, 2> words{kCmdFactoryMode, mode};
  return command(h, words);
}

KRX_API int WActivateTiming(PortHandle h) {
  return WActivateTimingCommand(h) &&
         link::receive(h, service::kDevice, op::device::kActivateTiming);
}

KRX_API int WReadDSPFirmwareVersion(PortHandle h, uint16_t* version) {
  constexpr Fn fn = Fn::WReadDSPFirmwareVersion;
  if (!link::given(version)) return 0;
  if (!WReadDSPFirmwareVersionCommand(h)) return fail(Msg::CouldNotSendLevel1, fn);
  link::Answer a;
  // A shorter answer is not the version's: when no other comes, it is reported.
  constexpr auto kVersionAnswer = link::Expected{
      service::kDevice, op::device::kDspFirmwareVersion, kVersionAnswerLength};
  switch (link::receive(h, kVersionAnswer, a)) {
    case link::Received::answer: break;
    case link::Received::misfit: return fail(Msg::Incomplete, fn);
    case link::Received::none: return fail(Msg::ErroneousLevel1Response, fn);
  }
  *version = a.u16(1);
  return 1;
}

}  // extern "C"
