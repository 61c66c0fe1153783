// The environment copies of a new simulated camera, written through the tool's own
// environment store (src/env/), so that a factory camera holds what the tool's save
// writes. They are read back by camera-sim's own reader (boot_env.h), not by the store.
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
