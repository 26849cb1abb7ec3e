// The value of an enumeration a C caller passed.
#pragma once
#include <cstring>
#include <type_traits>

namespace models {

// The number a C caller passed for an enumeration. C lets any int through an enum parameter,
// but in C++ a value past the enumerators' range may not be read as the enum at all; the
// object's bytes can be, and an unknown value then reaches the error it deserves.
template <typename Enum>
int c_enum_value(const Enum& value) {
    static_assert(std::is_enum<Enum>::value && sizeof(Enum) == sizeof(int), "a C enumeration is an int");
    int number = 0;
    std::memcpy(&number, &value, sizeof number);
    return number;
}

}  // namespace models
