// The demo disks of `nwrecover --demo`: disk 0 holds a DOS partition and a
// NetWare partition with the SYS volume and the first segment of DATA; disk 1
// holds the second segment of DATA.
#pragma once

#include <string>

#include "imagebuilder/image_builder.h"

// The description of the demo disks. One block of SYSTEM/SERVER.LOG is a bad
// unit that the hot-fix area redirects.
tagNwImageSpec NwDemoSpec();

// Builds the demo disks and writes them into a fresh folder under $TMPDIR
// (else /tmp); 1 with the folder's path, or 0 with errorText.
uint8_t WriteNwDemo(tagNwImages& images, std::string& folder, std::string& errorText);
