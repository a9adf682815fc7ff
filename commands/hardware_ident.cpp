// The phone's hardware identification, information bytes and hardware data. The
// library passes the values through; it only checks the shape of each answer.
#include <algorithm>
#include <cstdint>

#include "commands/request_catalogue.h"
#include "krx/krx.h"
#include "link/arguments.h"
#include "link/error_code.h"

namespace krx::commands {
namespace {

constexpr std::uint8_t kIdentAnswerLength = 3;  // echo, identification (2)
constexpr std::uint8_t kInfoAnswerLength = 3;   // echo, selector, information byte
constexpr std::uint8_t kSelectorEcho = 1;
constexpr std::uint8_t kDataHeader = 2;         // echo, a byte not examined
constexpr std::uint8_t kMaxDataAnswer = 31;     // so at most 29 data bytes

using link::fail;

}  // namespace
}  // namespace krx::commands

using namespace krx;
using namespace krx::commands;
using link::Fn;
using link::Msg;

extern "C" {

KRX_API int WGetHardwareIdentification(PortHandle h, uint32_t* identification) {
  if (!link::given(identification)) return 0;
  Answer a;
  constexpr Expected kAnswer =
      answer_of(Request::GetHardwareIdent, kIdentAnswerLength, kIdentAnswerLength);
  if (!WGetHardwareIdent(h) || !link::receive_fitting(h, kAnswer, a)) return 0;
  *identification = a.u16(1);
  return 1;
}

KRX_API int WGetHardwareInfo(PortHandle h, int selector, uint8_t* info) {
  if (!link::given(info)) return 0;
  *info = 0;
  Answer a;
  if (!WGetHardwareInf(h, selector)) return fail(Fn::WGetHardwareInfo, Msg::CouldNotSendLevel1);
  // The answer echoes the selector, compared as a whole: one outside 0..255 never
  // matches. An answer of another length or selector is another request's; when none
  // fits, the last of them says what was wrong.
  Expected e = answer_of(Request::GetHardwareInf, kInfoAnswerLength, kInfoAnswerLength);
  e.echo_at = kSelectorEcho;
  e.echo = selector;
  switch (link::receive(h, e, a)) {
    case Received::answer: break;
    case Received::none: return fail(Fn::WGetHardwareInfo, Msg::ErroneousLevel1Response);
    case Received::misfit:
      return fail(Fn::WGetHardwareInfo, a.length != kInfoAnswerLength ? Msg::UnexpectedLength
                                                                      : Msg::UnexpectedResponse);
  }
  *info = a.data[2];
  if (*info == 0) return fail(Fn::WGetHardwareInfo, Msg::UnsupportedHwInfo);
  return 1;
}

KRX_API int WGetHardwareData(PortHandle h, int selector, uint8_t* count, uint8_t* data) {
  if (!link::given(count, data)) return 0;
  *count = 0;
  Answer a;
  if (!WGetHardwareDat(h, selector)) return fail(Fn::WGetHardwareData, Msg::CouldNotSendLevel1);
  // The byte after the echo is not compared with the selector.
  switch (link::receive(h, answer_of(Request::GetHardwareDat, kDataHeader, kMaxDataAnswer), a)) {
    case Received::answer: break;
    case Received::none: return fail(Fn::WGetHardwareData, Msg::ErroneousLevel1Response);
    case Received::misfit: return fail(Fn::WGetHardwareData, Msg::UnexpectedLength);
  }
  if (a.length == kDataHeader) return fail(Fn::WGetHardwareData, Msg::UnsupportedHwInfo);
  const auto n = static_cast<uint8_t>(a.length - kDataHeader);
  std::copy_n(a.data.begin() + kDataHeader, n, data);
  *count = n;
  return 1;
}

}  // extern "C"
