// A two-device camera for environment tests: ROOT/dev/mtd1 and mtd2 written from bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace env_test {

constexpr size_t kCopy = 0x40000;
constexpr size_t kBlock = 0x80000;

// A whole copy: CRC word (good, or flipped when bad), flag byte, entries then the end
// marker; the rest of the data area is `fill`.
std::string make_copy(const std::vector<std::string>& entries, uint8_t flag, bool crc_good = true,
                      char fill = '\0');
// The data area of a copy with a good CRC over it.
std::string seal(std::string copy);

// The bytes of a device: the copy, then the block's second half holding a pattern that a
// save must keep, then more patterned blocks up to `size`.
std::string make_device(const std::string& copy, size_t size = kBlock);

struct Device {
    Device(std::string type_, std::string bytes_, std::string extra_conf_ = "")
        : type(std::move(type_)), bytes(std::move(bytes_)), extra_conf(std::move(extra_conf_)) {}
    // No device node at all.
    static Device absent() {
        Device d("", "");
        d.present = false;
        return d;
    }

    std::string type;  // "nand", "nor", or a type number
    std::string bytes;
    std::string extra_conf;  // further "key=value" lines of the .conf
    bool present = true;
};

// A fresh camera root holding both devices, selected with sim::set_root.
class Camera {
  public:
    Camera(const Device& mtd1, const Device& mtd2);
    const std::string& root() const { return root_; }
    std::string device(int n) const;                    // the raw bytes of mtdN now
    void write_device(int n, const Device& dev) const;  // replaces mtdN and its conf
    void select() const;                                // sim::set_root(root) again

  private:
    std::string root_;
};

// Entries of a copy as stored ("name=value", up to the end marker).
std::vector<std::string> entries_of(const std::string& copy);
uint8_t flag_of(const std::string& copy);
bool crc_good(const std::string& copy);

// Runs fn with standard error (or output) captured and returns what it wrote.
std::string stderr_of(const std::function<void()>& fn);
std::string stdout_of(const std::function<void()>& fn);

}  // namespace env_test
