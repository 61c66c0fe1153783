// The tool's result codes, in one place: the codes a run ends with (the exit status and
// the result log), the codes of the NAND writer and of the read-back, and the bits the
// update run adds to a component's code.
#pragma once

namespace codes {

// A run's result. The caller sees the low 8 bits as the exit status.
constexpr int kOk = 0;
constexpr int kFailed = -1;        // bad option, failed setter, unreadable image, failed run
constexpr int kVerifyFailed = -2;  // a component's CRC-32 does not match the header
constexpr int kAnalysisFailed = -3;
constexpr int kPtbFailed = -4;  // partition records, MTD table or a boot text
constexpr int kBldFailed = -6;
constexpr int kHalFailed = -7;
constexpr int kDspFailed = -8;
constexpr int kKernelFailed = -9;    // no kernel in the image
constexpr int kFilesysFailed = -10;  // no file system, or bootargs names another slot
constexpr int kCmdlineFailed = -11;
constexpr int kKernel1Mismatch = -12;
constexpr int kKernel2Mismatch = -13;
constexpr int kDdrMismatch = -14;
constexpr int kIncompatible = -15;  // another CPU, or the flash chip needs a newer build
constexpr int kTooOld = -16;        // older than the running firmware, or a variant rule
constexpr int kNoProductCode = -19;

// The NAND writer (nand_flash_write_file); 2 to 4 and 8 are the read-back's too.
constexpr int kEraseFailed = 1;
constexpr int kFlashOpenFailed = 2;
constexpr int kFlashInfoFailed = 3;
constexpr int kFlashUnknown = 4;  // not a raw NAND geometry the camera is built with
constexpr int kImageOpenFailed = 5;
constexpr int kNotPageAligned = 6;
constexpr int kDoesNotFit = 7;
constexpr int kBadBlockFailed = 8;  // a bad-block request failed
constexpr int kImageReadFailed = 9;
constexpr int kPageWriteFailed = 10;
constexpr int kPartlyWritten = 11;

// The read-back (nand_flash_verify_file).
constexpr int kPageReadFailed = 12;
constexpr int kPartlyRead = 13;
constexpr int kCrcMismatch = 14;
constexpr int kNoRecordName = 15;  // written, but no partition record to update
constexpr int kRecordFailed = 17;  // the record could not be stored

// The update run: the final save of the switched boot texts failed.
constexpr int kFinalSaveFailed = 18;

// Bits the update run ORs into a component's writer or read-back code.
constexpr int kWriterBit = 0x800;
constexpr int kBootLoaderBit = 0x100;
constexpr int kKernelBit = 0x200;
constexpr int kFileSystemBit = 0x400;

}  // namespace codes
