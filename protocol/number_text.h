#pragma once

#include <cstdint>

// The numbers of the module's reply lines, read from their own characters: what atoi
// and atof make of them, over [p, end) alone and with '.' as the decimal point whatever
// the locale says. No allocation, no I/O, nothing read outside [p, end).
namespace number_text {

using Cursor = const unsigned char*;

// atoi: blanks, an optional sign, digits; anything after them is ignored. 0 when
// there are no digits. A value beyond the 32-bit range saturates.
std::int32_t ReadInteger(Cursor p, Cursor end);

// atof: blanks, an optional sign, digits with an optional fraction and exponent.
// 0 when there are no digits; beyond float's range it is an infinity, below its
// smallest step 0. The result is the float nearest to the decimal's double, as the
// C library rounds it.
float ReadReal(Cursor p, Cursor end);

}  // namespace number_text
