// The phone's display: contrast, switch-off, test patterns, redirect and restore,
// display type, the display buffer's address and rows of pixels written into it,
// and the contrast values kept in EEFULL block 5007.
#include <algorithm>
#include <cstdint>

#include "commands/request_catalogue.h"
#include "krx/krx.h"
#include "link/arguments.h"
#include "link/device_opcodes.h"
#include "link/error_code.h"
#include "platform/clock/clock.h"

namespace krx::commands {
namespace {

// How a display's buffer is laid out and what the refresh request says of it.
struct DisplayLayout {
  std::uint16_t rows;
  std::uint16_t bytes_per_row;
  std::uint16_t refresh_width;
  bool refresh_all_after;  // a second refresh of all zeros after a pause
};

constexpr DisplayLayout kStandardDisplay{80, 13, 101, false};
constexpr DisplayLayout kT61NDisplay{25, 12, 96, true};
constexpr DisplayLayout generic_display(std::uint16_t width) {
  return {80, static_cast<std::uint16_t>(width / 8 + 1), width, false};
}

constexpr std::uint32_t kPauseBeforeFullRefresh = 100;  // ms

constexpr std::uint8_t kBufferAddressAnswer = 5;  // echo, address (4)
constexpr std::uint8_t kDisplayAnswer = 5;        // 0x0F, four bytes
constexpr std::uint8_t kPatternAnswer = 2;        // echo, pattern
constexpr std::uint8_t kPatternEcho = 1;
constexpr std::uint8_t kTypeAnswer = 2;           // echo, display type

// EEFULL block 5007: the contrast twice, then the reference voltage.
constexpr int kContrastBlock = 5007;
constexpr int kContrastOffset = 0;
constexpr int kVRefOffset = 2;

// Sent with `sent` (the builder's result), then the answer of `r` waited for.
bool answered(int sent, PortHandle h, Request r) {
  Answer a;
  return sent && receive_answer(h, r, a);
}

bool refresh(PortHandle h, int x, int y, int width, int height) {
  return answered(WDispUpdate(h, x, y, width, height), h, Request::DispUpdate);
}

int write_rows(PortHandle h, const DisplayLayout& d, std::uint16_t first_row,
               std::uint16_t row_count, const std::uint8_t* rows) {
  first_row = std::min(first_row, d.rows);
  row_count = std::min<std::uint16_t>(row_count, d.rows - first_row);
  if (!link::given_for(row_count, rows)) return 0;
  std::uint32_t base = 0;
  if (!WGetDisplayBufferAddress(h, &base)) return 0;
  const std::uint32_t start = base + std::uint32_t{first_row} * d.bytes_per_row;
  const std::uint32_t end = start + std::uint32_t{row_count} * d.bytes_per_row;
  if (!WPokeMemory(h, start, end, rows)) return 0;
  if (!refresh(h, 0, first_row, d.refresh_width, row_count)) return 0;
  if (!d.refresh_all_after) return 1;
  if (!clock::sleep_ms(kPauseBeforeFullRefresh)) return link::fail_interrupted();
  return refresh(h, 0, 0, 0, 0);
}

int write_contrast_block(PortHandle h, int offset, std::uint8_t first, std::uint8_t second) {
  const std::uint8_t bytes[] = {first, second};
  return WWriteEefull(h, kContrastBlock, offset, 2, bytes) != 0;
}

}  // namespace
}  // namespace krx::commands

using namespace krx;
using namespace krx::commands;
using link::Fn;
using link::Msg;

extern "C" {

KRX_API int WGetDisplayBufferAddress(PortHandle h, uint32_t* address) {
  if (!link::given(address)) return 0;
  Answer a;
  constexpr Expected kAnswer =
      answer_of(Request::GetDispBuffAdr, kBufferAddressAnswer, kBufferAddressAnswer);
  if (!WGetDispBuffAdr(h) || !link::receive_fitting(h, kAnswer, a)) {
    link::set_error(Fn::WGetDisplayBufferAddress, Msg::CouldNotDetermineDisplayBuffer);
    return 0;
  }
  *address = a.u32(1);
  return 1;
}

KRX_API int WRedirectDisplay(PortHandle h) {
  return answered(WRedirectDisp(h), h, Request::RedirectDisp);
}

KRX_API int WRestoreDisplay(PortHandle h) {
  return answered(WRestoreDisp(h), h, Request::RestoreDisp);
}

KRX_API int WSwitchOffDisplay(PortHandle h) {
  return answered(WSwitchOffDisp(h), h, Request::SwitchOffDisp);
}

KRX_API int WSetDisplayContrast(PortHandle h, int contrast) {
  return answered(WSetContrast(h, contrast), h, Request::SetContrast);
}

// An answer without the type byte stores nothing: it would be a byte of no answer.
KRX_API int WGetZ44DisplayType(PortHandle h, uint8_t* type) {
  if (!link::given(type)) return 0;
  Answer a;
  if (!WDispType(h) || !link::receive_fitting(h, answer_of(Request::DispType, kTypeAnswer), a))
    return 0;
  *type = a.data[1];
  return 1;
}

KRX_API int WGetDisplay(PortHandle h, uint8_t* first, uint8_t* second, uint8_t* third,
                        uint8_t* fourth) {
  if (!link::given(first, second, third, fourth)) return 0;
  Answer a;
  constexpr auto kAnswer =
      Expected::exact(service::kDevice, op::device::kGetDisplay, kDisplayAnswer);
  if (!link::receive_fitting(h, kAnswer, a)) return 0;
  *first = a.data[1];
  *second = a.data[2];
  *third = a.data[3];
  *fourth = a.data[4];
  return 1;
}

KRX_API int WGenerateDisplayPattern(PortHandle h, int pattern) {
  Answer a;
  // The answer echoes the pattern's low byte; one of another length or pattern is
  // another request's.
  Expected e = answer_of(Request::GenerateDispPattern, kPatternAnswer, kPatternAnswer);
  e.echo_at = kPatternEcho;
  e.echo = pattern & 0xFF;
  if (!WGenerateDispPattern(h, pattern)) return 0;
  switch (link::receive(h, e, a)) {
    case Received::answer: return 1;
    case Received::none: return 0;
    case Received::misfit: break;
  }
  link::set_error(Fn::WWriteDisplayPattern, Msg::ErroneousLevel1Response);
  return 0;
}

KRX_API int WWriteDisplay(PortHandle h, uint16_t first_row, uint16_t row_count,
                          const uint8_t* rows) {
  return write_rows(h, kStandardDisplay, first_row, row_count, rows);
}

KRX_API int WWriteDisplayGeneric(PortHandle h, uint16_t first_row, uint16_t row_count,
                                 uint16_t width, const uint8_t* rows) {
  return write_rows(h, generic_display(width), first_row, row_count, rows);
}

KRX_API int WWriteT61NDisplay(PortHandle h, uint16_t first_row, uint16_t row_count,
                              const uint8_t* rows) {
  return write_rows(h, kT61NDisplay, first_row, row_count, rows);
}

KRX_API int WWriteDisplayContrastToEEFull(PortHandle h, uint8_t contrast) {
  return write_contrast_block(h, kContrastOffset, contrast, contrast);
}

KRX_API int WWriteVRefForDisplayContrastToEefull(PortHandle h, uint16_t vref) {
  return write_contrast_block(h, kVRefOffset, static_cast<std::uint8_t>(vref),
                              static_cast<std::uint8_t>(vref >> 8));
}

}  // extern "C"
