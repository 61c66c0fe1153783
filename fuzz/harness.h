// Shared set-up of the fuzz harnesses: one simulated camera per process, made once and
// selected as the simulator's root, and helpers to put fuzz input where the tool reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Creates the camera (first call only) and selects it as the simulator's root.
const std::string& camera_root();

// Host path of a path as the tool sees it.
std::string host_path(const char* device_path);

// Replaces the file at a device path with the given bytes.
void put_file(const char* device_path, const uint8_t* data, size_t size);

// Overwrites the start of an MTD device's backing file (the rest is kept).
void put_flash(const char* device_path, const uint8_t* data, size_t size, size_t offset = 0);

// Empties the simulator's command journal, which would otherwise grow with every run.
void reset_journal();

}  // namespace fuzz
