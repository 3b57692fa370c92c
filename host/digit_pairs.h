// SPDX-License-Identifier: GPL-3.0-or-later
// "00" to "99" in one table: the time of day and the escape codes' positions
// take two digits at a time from it rather than dividing, as a lookup costs
// the countdown's pass a line of data where the divisions cost lines of code.
#pragma once

namespace idm::host {

// The digits of n (0 to 99) at 2 n; a number below 10 alone at 2 n + 1.
inline constexpr char DIGIT_PAIRS[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

}  // namespace idm::host
