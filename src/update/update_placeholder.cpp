// Placeholders until the update engine lands.
#include "update/update.h"

int UPFW_run_update(const char*) { return -1; }
int nand_flash_write_file(const char*, const WriteJob*) { return 1; }
int nand_flash_verify_file(const WriteJob*, uint32_t, PartitionTable*) { return 2; }
int drop_page_cache() { return -1; }
int make_directory_path(const char*) { return -1; }
int is_directory(const char*) { return 0; }
