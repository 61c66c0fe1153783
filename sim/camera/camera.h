// camera-sim: creates, boots and inspects simulated cameras.
#pragma once

int camera_sim_main(int argc, char** argv);

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"

// What `camera-sim init` takes; the defaults are those of a stock camera.
struct CameraOptions {
    int slot = 1;          // installed and running slot
    bool full = false;     // full profile (128 MiB layout) instead of small
    bool env_nor = false;  // environment partitions on NOR flash
    std::vector<std::pair<int, std::vector<unsigned>>> bad;  // mtd index, bad blocks
    std::vector<std::pair<std::string, std::string>> set;    // extra variables
    bool no_chipinfo = false;
    std::string eeprom;  // EEPROM product code; empty: no EEPROM
    std::string phy;     // phy_id for camera.conf; empty: default
    std::string sensor;  // contents of /tmp/sensor_type; empty: none
    bool blank = false;  // all flash 0xFF, no environment
};

// Creates a camera in dir. 0, or 1 after a message on standard error.
int camera_init(const std::string& dir, const CameraOptions& options);

// `camera-sim boot DIR`: what the boot loader does at power-on. Returns the exit status
// (0 same slot, 3 kernel and root file system of different slots, 4 no valid environment,
// 5 a boot text without its slot digit, 6 an erased kernel partition, 1 other failures).
int camera_boot(const std::string& dir, bool fail = false);
// `camera-sim env DIR`: the state of both copies, then the entries of the chosen one.
// 0, or 1 when neither copy is valid or a copy cannot be read.
int camera_env(const std::string& dir);
// `camera-sim map DIR`: each partition as a row of erase blocks (erased, written, partly
// written, bad, torn by a recorded power cut) with its record and the boot text naming
// it, then a legend; coloured when standard output is a terminal. 0, or 1 after a message.
int camera_map(const std::string& dir);

// What a stock camera holds. The NAND geometry is the same in both profiles.
constexpr uint32_t kCameraPageSize = 2048;
constexpr uint32_t kCameraOobSize = 64;
constexpr uint32_t kCameraBlockSize = 131072;
// NOR environment devices erase in blocks of the 512 KiB the environment store assumes.
constexpr uint32_t kCameraNorBlockSize = 524288;
constexpr VersionWord kCameraUbootVersion = 0x2b000105;
constexpr DateWord kCameraUbootDate = make_date(2023, 6, 1);
constexpr VersionWord kCameraFirmwareVersion = 0x2b070050;  // kerN and fsN
constexpr DateWord kCameraFirmwareDate = make_date(2024, 1, 15);
inline constexpr const char* kCameraChipinfo = "QZ700K1200PB000R0000T00000000000";
inline constexpr const char* kCameraPhyId = "0x001c";

// Size of partition index (kPartitionNames order) in a profile.
uint32_t camera_partition_size(int index, bool full);
// Bytes init writes into an installed partition (uboot, kerN, fsN; 0 for the others):
// a whole number of pages, filling the partition's good blocks in order from its start.
uint32_t camera_installed_size(int index, bool full);
// Byte at offset (counted in written data, bad blocks not counted) of that pattern.
uint8_t camera_pattern_byte(int index, uint32_t offset);
// The stock boot texts for a slot.
std::string camera_bootargs(int slot);
std::string camera_bootcmd(int slot);
