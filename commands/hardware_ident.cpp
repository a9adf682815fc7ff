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
  if (!WGetHardwareIdent(h) || !receive_answer(h, Request::GetHardwareIdent, a)) return 0;
  if (a.length != kIdentAnswerLength) return 0;
  *identification = a.u16(1);
  return 1;
}

KRX_API int WGetHardwareInfo(PortHandle h, int selector, uint8_t* info) {
  if (!link::given(info)) return 0;
  *info = 0;
  Answer a;
  if (!WGetHardwareInf(h, selector)) return fail(Fn::WGetHardwareInfo, Msg::CouldNotSendLevel1);
  if (!receive_answer(h, Request::GetHardwareInf, a))
    return fail(Fn::WGetHardwareInfo, Msg::ErroneousLevel1Response);
  if (a.length != kInfoAnswerLength) return fail(Fn::WGetHardwareInfo, Msg::UnexpectedLength);
  // The whole selector is compared: one outside 0..255 never matches its echo.
  if (a.data[1] != selector) return fail(Fn::WGetHardwareInfo, Msg::UnexpectedResponse);
  *info = a.data[2];
  if (*info == 0) return fail(Fn::WGetHardwareInfo, Msg::UnsupportedHwInfo);
  return 1;
}

KRX_API int WGetHardwareData(PortHandle h, int selector, uint8_t* count, uint8_t* data) {
  if (!link::given(count, data)) return 0;
  *count = 0;
  Answer a;
  if (!WGetHardwareDat(h, selector)) return fail(Fn::WGetHardwareData, Msg::CouldNotSendLevel1);
  if (!receive_answer(h, Request::GetHardwareDat, a))
    return fail(Fn::WGetHardwareData, Msg::ErroneousLevel1Response);
  if (a.length < kDataHeader || a.length > kMaxDataAnswer)
    return fail(Fn::WGetHardwareData, Msg::UnexpectedLength);
  if (a.length == kDataHeader) return fail(Fn::WGetHardwareData, Msg::UnsupportedHwInfo);
  const auto n = static_cast<uint8_t>(a.length - kDataHeader);
  std::copy_n(a.data.begin() + kDataHeader, n, data);
  *count = n;
  return 1;
}

}  // extern "C"
