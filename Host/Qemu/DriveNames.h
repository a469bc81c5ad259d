// The names of the files a run puts on its FAT drive, checked before
// anything boots: FAT keeps one file of a name whatever its case (a later
// one would take an earlier one's place, and the program that runs need not
// be the one asked for), the runner has names of its own there (its scripts,
// the removable-media folder), and the shell and FAT take only some
// characters in a name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Guest.h"

namespace velmora::qemu {

// Why Name can't be one part of a path on the drive (a file's or a folder's
// name), or empty: no control character, nothing beyond ASCII, none of the
// characters FAT refuses or the shell acts on, no blank, no dot at either
// end, at most 255 characters.
std::string driveNameProblem(std::string_view name);

// The one line that refuses Files, or empty: a part of a path that
// driveNameProblem() refuses, two files on one path (case does not count on
// FAT), a file where another needs a folder, or a name the runner takes for
// itself (Reserved: its scripts; a path there, as on a fast boot the
// loader's, reserves every folder on the way).
std::string driveFilesProblem(const std::vector<DriveFile> &files,
                              const std::vector<std::string> &reserved);

} // namespace velmora::qemu
