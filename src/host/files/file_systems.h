#pragma once
// Where a diskette file may be: on an ordinary file system. The kernel's own
// file systems (/proc, /sys, /dev and their kind) hold pseudo-files that read
// as empty or endless and device nodes: none of them is an image, and no new
// image file is made there.

#include <string>

namespace mirrox::host {

// The type of the kernel's file system that holds `path` (its directory for
// a missing file), as the mount table names it ("proc", "devtmpfs"); empty
// for an ordinary file system.
std::string KernelFileSystemOf(const std::string& path);

}  // namespace mirrox::host
