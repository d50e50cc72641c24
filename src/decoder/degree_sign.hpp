#pragma once

// The degree-Celsius sign as the console and the CSV carry it: the two bytes
// of its Shift_JIS form. A macro, so that it can join string literals.
#define CW_DEGREE_CELSIUS "\x81\x8E"
