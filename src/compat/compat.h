// Compatibility gate: whether an image fits the running camera.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/result_codes.h"
#include "common/types.h"
#include "image/image_file.h"
#include "image/image_format.h"

// 0 when the image may be used; otherwise a negative code, with the refusal formatted
// into result_text (kResultTextSize bytes) and reported on standard error. On the way it
// prints the image's date, AI mask and version and the product code on standard output,
// and may store the product code (chipinfo_get, chipinfo_fixup_ai).
int upfw_check_image(const image::Handle& image, char* result_text);

// Minimum-version tests: they look at the major and build bytes only. True when the
// version's major.build comes before major.build (major first), or equals it.
bool ver_older_than(VersionWord version, unsigned major, unsigned build);
bool ver_equal(VersionWord version, unsigned major, unsigned build);

// True when the date lies before the first day of year/month (the day is not looked at).
namespace compat {
bool date_before_month(DateWord date, unsigned year, unsigned month);
}  // namespace compat

// Formats the refusal into result_text (bounded to kResultTextSize), passes it to
// perror and returns code. Plain messages come with "%s\n".
[[gnu::format(printf, 3, 4)]] int refuse(char* result_text, int code, const char* format, ...);

// The gate's product-code buffer: 32 characters, zero-filled, always terminated.
constexpr size_t kProductCodeBufferSize = 64;
constexpr size_t kProductCodeLength = 32;
inline constexpr const char kDefaultProductCode[] = "QZ700K1200PB000R0000T00000000000";

// AI rule: 0 when the mask carries the bit that characters 26-27 of the (rewritten)
// product code select, or when they select none; -1 otherwise. Prints the mask and first
// brings product_code's AI pair in line (chipinfo_fixup_ai, which may store the code).
int upfw_check_ai(const UpgradeImageHeader& header, char* product_code);

// Hardware variant rules: sensor, PHY, codec, then the board and lens chain. 0, or -16
// after a refusal through refuse(). Prints the PHY probe's finding on standard output.
int upfw_check_variants(VersionWord version, DateWord date, const char* product_code,
                        char* result_text);

// Product code: from "chipinfo", else from the EEPROM (then stored), else the default.
// buffer holds at least kProductCodeLength + 1 zero-filled bytes. 0; -1 without buffer.
int chipinfo_get(char* buffer);
// Stores code in "chipinfo" and reads it back. 0 when it holds exactly code, else -1.
int chipinfo_set(const char* code);
// Rewrites characters 26-27 after the installed AI libraries; may store the code. 0.
int chipinfo_fixup_ai(char* product_code);

// The product EEPROM on "/dev/i2c-3", one byte per read.
// Opens the bus and selects the EEPROM's address: the descriptor, or negative after a
// message on standard output.
int i2c_eeprom_open();
// Reads count bytes from address first into buffer. 0, or negative (a failed read after
// its message; no buffer).
int i2c_eeprom_read(int fd, unsigned first, unsigned count, uint8_t* buffer);
// Closes the descriptor of i2c_eeprom_open.
void i2c_eeprom_close(int fd);

// The MDIO controller's register window, mapped from "/dev/mem" for one probe.
// 0 when mapped, -1 after a message on standard output; mdio_unmap releases the mapping.
int mdio_map();
void mdio_unmap();
// The remaining count (nonzero) once the controller is idle, 0 when it stayed busy.
int mdio_wait_idle();
// The 16-bit value of register reg of PHY phy; 0 when the controller gave no value, -1
// when the registers could not be mapped.
int mdio_read_phy_reg(uint8_t phy, uint8_t reg);
