// Data the library carries: the boot block and the DSP images. Their bytes are
// generated at build time from servicemode/data/*.bin; each generated source checks
// its length against the constant here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krx/krx.h"

namespace krx::servicemode {

constexpr std::size_t kBootBlockSize = 104;
constexpr std::size_t kDspVp0Size = 2524;
constexpr std::size_t kDspFunktestSize = 1904;

// The one writable copy of the boot block; WBoot writes its start bytes before each
// transfer. Its stored length byte, beside it.
extern std::uint8_t gBootBlock[];
extern const std::uint8_t gBootBlockLen;

}  // namespace krx::servicemode
