// Reading, listing, checking and extracting upgrade images, each through the run's one
// image handle (image/image_file.h).
#pragma once

#include <cstdint>

#include "common/digest.h"
#include "image/image_file.h"
#include "image/image_format.h"

// Copies the image's 2048-byte header into header. When the handle did not open, reports
// why with the header reader's messages instead. 0, or -1 after a reported failure.
int image_get_header_info(const image::Handle& image, UpgradeImageHeader* header);
// Prints the header's entries for the listing option. 0, or -1 after a reported failure.
int image_list_info(const image::Handle& image);
// Prints each present, named component's entry and checks its CRC-32, stopping at the
// first damaged or unreadable one. 0 when all match; -1 after a reported failure. With
// the verified digests of a signed image, the CRC-32s computed in the signature check's
// read are taken instead of reading the image again.
int check_img_crc(const image::Handle& image, const ComponentDigests* verified = nullptr);
// CRC-32 of the entry's size bytes at its offset, streamed. 0, or -1 after perror "lseek
// output imager" or "read output imager" (an image that ends inside the component).
int image_entry_crc(const image::Handle& image, const ImageEntry& entry, uint32_t* crc);
// Copies length bytes from offset of the open image into out_path (cut to what was
// copied). 0, or -1 after a reported failure. With expected (a verified digest), the copy
// must have it; a copy that fails then is removed.
int image_extract_data(int image_fd, const char* out_path, uint32_t offset, uint32_t length,
                       const uint8_t* expected = nullptr);
// Mode 0: extracts every present "cmd" component to "/dev/shm/update" and makes it
// executable once the bytes copied match its CRC-32 in the header (and, with the verified
// digests of a signed image, its digest). 0; codes::kVerifyFailed after the CRC check's
// message, the copy removed; or -1 after another reported failure (any other mode is
// refused); a copy that differs from the signed digest is removed too. Neither is made
// executable.
int image_analysis(const image::Handle& image, int mode,
                   const ComponentDigests* verified = nullptr);
