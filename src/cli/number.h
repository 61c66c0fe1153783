// Conversion of numeric option arguments.
#pragma once

#include <cstdint>

// Converts text as the camera's C library converts with strtoul(text, NULL, 0), where
// unsigned long has 32 bits: leading blanks and a sign are taken, the base comes from the
// text ("0x" hexadecimal, a leading "0" octal, else decimal), conversion stops at the
// first character that is no digit of the base, a magnitude above 0xFFFFFFFF gives
// 0xFFFFFFFF, and a minus sign negates modulo 2^32 ("-1" gives 0xFFFFFFFF). The workstation
// build computes the same, so an option means the same on both.
uint32_t camera_strtoul(const char* text);
