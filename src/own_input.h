// Whether AREAS.BBS is one of the run's own inputs: a file of the
// configuration, or the file that an AreasBBS line has Squish read its areas
// from.  Replacing either would cost the sysop areas that may stand nowhere
// else, so the run must not.
#pragma once

#include <string_view>

#include "file.h"
#include "output.h"

// is_areas_file: whether the file with key is the file that areas, opened,
// replaces.  False where there is none yet, or its key cannot be told.
bool is_areas_file(const SafeOutput& areas, const FileKey& key);

// names_areas: whether typed, a file name written in the configuration,
// leads to the file that areas, opened, replaces; or, where there is none
// yet, names the entry of its directory that the new file will take, as
// that directory compares names.  A relative name is taken from the current
// directory, as Squish takes it.  A name that leads nowhere, or cannot be
// resolved here (a DOS path on POSIX), does not.  Example: with
// "areas.bbs" there and AREAS.BBS to be made beside it, "areas.bbs" does on
// Windows and does not on ext4.
bool names_areas(const SafeOutput& areas, std::string_view typed);
