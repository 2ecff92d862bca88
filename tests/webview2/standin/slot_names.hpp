// The method names of the SDK's vtbl slots, by interface and slot number.
#pragma once

#include <cstddef>
#include <string>

namespace standin {

std::string slot_name(const std::string& interface_name, std::size_t slot);

}  // namespace standin
