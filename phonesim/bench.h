// The bench of virtual phones, as the drivers share them.
#pragma once

#include <memory>
#include <string>

#include "phonesim/phone.h"

namespace krx::phonesim {

// The phone named `name`, put on the bench when it is not there yet
// (then *created is true).
std::shared_ptr<Phone> bench_phone(const std::string& name, bool* created);

}  // namespace krx::phonesim
