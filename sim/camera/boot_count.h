// Boot counting in the simulated boot loader (sim/camera/boot_count.cpp).
//
// A camera whose ROOT/sim/camera.conf says `bootcount=yes` has a boot loader built with
// boot counting (camera-sim init writes it when the environment gets "bootlimit"). At
// every start while "upgrade_available" is 1 and "bootlimit" is set, it raises
// "bootcount" by one and saves the environment; once the count exceeds "bootlimit" the
// start runs "altbootcmd" instead of "bootcmd". The altbootcmd this tool writes, and the
// only form understood here, is "setenv bootargs ARGS; COMMAND".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The texts a start boots with, after counting.
struct BootTexts {
    std::string bootargs;
    std::string command;  // bootcmd, or the command part of altbootcmd
    bool fallback = false;
};

// Counts the start (when the camera counts and a trial runs) and chooses the texts.
// entries are "name=value" of the chosen copy (1 or 2) whose flag byte is flag; the save
// goes into the other copy, as the newer one, through the simulated devices, so that
// UPDATE_SIM_POWERCUT tears it. Prints the count. 0, 5 for an altbootcmd of another form
// (after a message), 1 when the save failed (after a message).
int boot_count_and_choose(const std::string& root, int chosen, uint8_t flag,
                          const std::vector<std::string>& entries, BootTexts* texts);
