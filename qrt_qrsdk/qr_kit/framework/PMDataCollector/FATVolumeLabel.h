#pragma once
// The volume label of a FAT12, FAT16 or FAT32 file system, read from the
// device's boot sector and root directory. Every read is bounded by what the
// device gives; a hostile boot sector or directory just yields no label.
#include <string>

#include "PMDataCollector/StoragePort.h"

// The text of the root directory's volume-label entry (its 11-byte name field up to a NUL, trailing blanks
// dropped); "" when the device holds no FAT file system or no label.
std::string ReadFATVolumeLabel(IStorageDevice& device);
