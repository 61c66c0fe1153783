// Placeholder until the environment store lands.
#include "env/env.h"

// Each call reports failure, or nullptr for the lookup, except the release, which returns 0; no
// device is opened.
int hs_env_load() { return -1; }
const char* hs_getenv(const char*) { return nullptr; }
int hs_setenv(const char*, const char*) { return -1; }
int hs_setenv_many(const EnvAssignment*, size_t) { return -1; }
int hs_printenv() { return -1; }
int hs_env_free() { return 0; }
int hs_env_read_copy(int, uint8_t*) { return -1; }
int hs_env_save() { return -1; }
