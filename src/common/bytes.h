// A buffer of bytes from malloc, freed with the owner: the tool takes its large buffers
// (a boot loader, an erase block, a component held until it verifies) this way, so that a
// failed allocation is an answer to report, not an exception the camera's build leaves out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

struct FreeBytes {
    void operator()(void* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<uint8_t, FreeBytes>;

// size bytes, or a null buffer when memory is short.
inline Bytes allocate_bytes(size_t size) {
    return Bytes(static_cast<uint8_t*>(std::malloc(size)));
}
