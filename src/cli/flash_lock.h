// One command at a time changes the flash.
//
// Every command that can change flash (the analysis with its product-code store, the
// update, the slot switch, the setters) takes this lock before it loads the environment
// and holds it to its exit: each process keeps a whole copy of the environment in memory
// and saves it whole, so two at once would undo each other's changes.
#pragma once

#include <cstdint>

// How long a command waits for the lock before it gives up, in microseconds.
constexpr unsigned kFlashLockWaitUs = 10'000'000;

// Takes the exclusive lock on the environment device (an flock on /dev/mtd1, which only
// root can open), waiting up to kFlashLockWaitUs for another command to release it. The
// descriptor stays open, and the lock held, until the process ends. 0, also when the
// device cannot be opened (the environment's load then fails on it and reports it), or
// codes::kFlashLockBusy after a message on standard error.
int take_flash_lock();
