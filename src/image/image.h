// Reading, listing, checking and extracting upgrade images.
#pragma once

#include <cstdint>

#include "image/image_format.h"

// Copies the first 2048 bytes of the file into header. 0, or -1 after a reported failure.
int image_get_header_info(const char* path, UpgradeImageHeader* header);
int image_list_info(const char* path);
int check_img_crc(const char* path);
// Copies length bytes from offset of the open image into out_path (cut to what was
// copied). 0, or -1 after a reported failure.
int image_extract_data(int image_fd, const char* out_path, uint32_t offset, uint32_t length);
int image_analysis(const char* path, int mode);
