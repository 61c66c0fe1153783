// The environment copies of a simulated camera, written and read through the tool's own
// environment store (src/env/), so that the copies and their choice follow its rules.
#pragma once

#include <string>
#include <utility>
#include <vector>

using CameraEnvEntries = std::vector<std::pair<std::string, std::string>>;

// Whether the entries fit one copy's data area with its end marker; prints why not.
bool camera_env_fits(const CameraEnvEntries& entries);

// Writes both copies of a fresh camera at root: entries in this order, NAND counters 1
// (copy 1) and 2 (copy 2), or NOR flags 0 (copy 1, obsolete) and 1 (copy 2, active), so
// that copy 2 is current. A copy whose first block is bad stays erased. ROOT/dev/mtd1 and
// mtd2 exist, erased. The simulator is pointed back at its previous root afterwards, and
// the store's image is released. 0, or 1 after a message.
int camera_env_write(const std::string& root, const CameraEnvEntries& entries, bool nor,
                     bool env1_bad, bool env2_bad);

struct CameraEnvView {
    bool crc_good[2] = {false, false};
    unsigned flag[2] = {0, 0};
    int chosen = 0;                    // 1 or 2; 0 when neither copy is valid
    std::vector<std::string> entries;  // "name=value" of the chosen copy, in stored order
};

// Reads both copies and chooses one by the store's rules. 0, or 1 after a message (a copy
// that cannot be read, as the tool's load would fail).
int camera_env_read(const std::string& root, CameraEnvView* view);
