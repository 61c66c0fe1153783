// Placeholders until image inspection lands.
#include "image/image.h"

int image_get_header_info(const char*, UpgradeImageHeader*) { return -1; }
int image_list_info(const char*) { return -1; }
int check_img_crc(const char*) { return -1; }
int image_extract_data(int, const char*, uint32_t, uint32_t) { return -1; }
int image_analysis(const char*, int) { return -1; }
