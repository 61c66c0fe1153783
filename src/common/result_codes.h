// The tool's result codes, in one place: the codes a run ends with (the exit status and
// the result log), the codes of the NAND writer and of the read-back, and the bits the
// update run adds to a component's code; and the size of a run's result text.
#pragma once

#include <cstddef>

namespace codes {

// One unnamed enumeration, so that the codes mix with ints and with each other freely.
enum : int {
    // A run's result. The caller sees the low 8 bits as the exit status.
    kOk = 0,                 // done
    kFailed = -1,            // bad option, failed setter, unreadable image, failed run
    kVerifyFailed = -2,      // a component's CRC-32 does not match the header
    kAnalysisFailed = -3,    // (result text only)
    kPtbFailed = -4,         // partition records, MTD table or a boot text
    kBldFailed = -6,         // (result text only)
    kHalFailed = -7,         // (result text only)
    kDspFailed = -8,         // (result text only)
    kKernelFailed = -9,      // no kernel in the image
    kFilesysFailed = -10,    // no file system, or bootargs names another slot
    kCmdlineFailed = -11,    // (result text only)
    kKernel1Mismatch = -12,  // (result text only)
    kKernel2Mismatch = -13,  // (result text only)
    kDdrMismatch = -14,      // (result text only)
    kIncompatible = -15,     // another CPU, or the flash chip needs a newer build
    kTooOld = -16,           // older than the running firmware, or a variant rule
    kNoProductCode = -19,    // no product code
    kFlashLockBusy = -20,    // another command holds the flash lock
    kTrialOpen = -21,        // a boot trial is open: -u and --check wait for --commit
    kStreamRefused = -22,    // --stream: no image on standard input, or one it cannot read
    kStreamCut = -23,        // --stream: standard input ended or failed outside ker and fs
    kNoInstall = -24,        // --activate: no complete install of the other slot to boot
    kDeltaBase = -25,        // --stream of a delta image: the running slot holds no base
    // Refusals of an image by a camera with trusted keys installed, before anything is
    // written.
    kNotSigned = -40,       // no signature trailer
    kTrailerDamaged = -41,  // a trailer that does not hold together
    kUnknownKey = -42,      // signed by a key that is not installed
    kBadSignature = -43,    // the signature does not verify
    kBadKeyFile = -44,      // an installed key file cannot be used

    // The NAND writer (nand_flash_write_file); 2 to 4 and 8 are the read-back's too.
    kEraseFailed = 1,       // the erase command failed
    kFlashOpenFailed = 2,   // the partition's node does not open
    kFlashInfoFailed = 3,   // the geometry request failed
    kFlashUnknown = 4,      // not a raw NAND geometry the camera is built with
    kImageOpenFailed = 5,   // the image is not open
    kNotPageAligned = 6,    // unpadded component of a partial page
    kDoesNotFit = 7,        // the component is larger than the partition
    kBadBlockFailed = 8,    // a bad-block request failed
    kImageReadFailed = 9,   // a short or failed read of the image
    kPageWriteFailed = 10,  // a page write failed
    kPartlyWritten = 11,    // the image or the partition ended first

    // The read-back (nand_flash_verify_file).
    kPageReadFailed = 12,  // a page read failed
    kPartlyRead = 13,      // the partition ended first
    kCrcMismatch = 14,     // the flash does not hold the component (CRC-32 or digest)
    kNoRecordName = 15,    // written, but no partition record to update
    kRecordFailed = 17,    // the record could not be stored

    // The update run.
    kFinalSaveFailed = 18,  // the final save of the switched boot texts failed

    // Bits the update run ORs into a component's writer or read-back code.
    kWriterBit = 0x800,      // the writer failed (else the read-back)
    kBootLoaderBit = 0x100,  // bld or bld2
    kKernelBit = 0x200,      // ker
    kFileSystemBit = 0x400,  // fs
};

}  // namespace codes

// Capacity of a run's result text, its NUL included: the refusal of the gate or of the
// signature check, or the message of the run's code, as the result log's 256-byte text
// field keeps it.
constexpr size_t kResultTextSize = 256;
