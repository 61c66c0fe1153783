// camera-sim: creates, boots and inspects simulated cameras.
#pragma once

int camera_sim_main(int argc, char** argv);

#include <string>
#include <utility>
#include <vector>

// What `camera-sim init` takes; the defaults are those of a stock camera.
struct CameraOptions {
    int slot = 1;                 // installed and running slot
    bool full = false;            // full profile (128 MiB layout) instead of small
    bool env_nor = false;         // environment partitions on NOR flash
    std::vector<std::pair<int, std::vector<unsigned>>> bad;  // mtd index, bad blocks
    std::vector<std::pair<std::string, std::string>> set;    // extra variables
    bool no_chipinfo = false;
    std::string eeprom;           // EEPROM product code; empty: no EEPROM
    std::string phy;              // phy_id for camera.conf; empty: default
    std::string sensor;           // contents of /tmp/sensor_type; empty: none
    bool blank = false;           // all flash 0xFF, no environment
};

// Creates a camera in dir. 0, or 1 after a message on standard error.
int camera_init(const std::string& dir, const CameraOptions& options);
