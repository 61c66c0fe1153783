// Simulated cameras for tests: made by camera-sim's init in a temp folder and selected
// as the simulator's root, with helpers to look at and change them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/camera/camera.h"

namespace testing_support {

// Creates a camera with these options in a fresh temp folder, points the simulator at it
// (sim::set_root) and returns its root. Throws when init refuses.
std::string make_camera(const CameraOptions& options = {});

// Gives the camera at root a whole older firmware in its other slot too, as an earlier
// update leaves it: data in the first page of that slot's kernel partition, and records
// of its kernel and file system (version 0x2b070040, 2048 bytes, 2023/1/1) in the
// environment. Selects root (sim::set_root); throws when the environment cannot be saved.
void install_other_slot(const std::string& root);

// The bytes of every partition (ROOT/dev/mtd0 to mtd10) of the camera at root.
std::vector<std::string> partition_bytes(const std::string& root);
// The partitions whose bytes differ from before, as "mtd1 mtd4" in index order; "" when
// none does.
std::string changed_partitions(const std::string& root, const std::vector<std::string>& before);

// Host path of a path as the tool sees it ("/tmp/codec_type") in the current camera.
std::string camera_path(const std::string& path);
// Host path of ROOT/dev/mtdN.
std::string device_file(int mtd);

// The raw bytes of /dev/mtdN: all of them, or length bytes from offset.
std::string read_device(int mtd);
std::string read_device(int mtd, uint64_t offset, size_t length);
// Overwrites bytes of /dev/mtdN in place (no flash rules: a test's own edit).
void write_device(int mtd, uint64_t offset, const std::string& bytes);

// Sets key=value in ROOT/dev/mtdN.conf, replacing the key's line; an empty value removes
// the key. set_camera_conf does the same in ROOT/sim/camera.conf.
void set_device_conf(int mtd, const std::string& key, const std::string& value);
void set_camera_conf(const std::string& key, const std::string& value);

// Writes a file in the current camera, its folders created.
void write_camera_file(const std::string& path, const std::string& bytes);

}  // namespace testing_support
