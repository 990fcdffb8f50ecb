// The fixed disk of the targets that drive the program over a known volume
// (the batch commands, the explorer): one small volume SYS with files,
// folders, deleted, lost, compressed and long-named entries.
#pragma once

#include <string>

#include "imagebuilder/image_builder.h"

tagNwImageSpec FuzzFixedSpec();
// Builds the fixed disk and writes it into a new temporary folder; the
// image's path, or empty when that failed. Both go when the process ends.
std::string FuzzWriteFixedImage();
