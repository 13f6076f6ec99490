// The checks that keep AREAS.BBS out of the run's own inputs, made by the
// keys of files (file.h) rather than by their names, which links and the
// case folding of a file system make unreliable.
#include "own_input.h"

#include <string>

namespace {

// The directory part of path, to be opened: "." for a file of the current
// directory.  Example: "conf/areas.bbs" gives "conf/", "areas.bbs" ".".
std::string directory_part(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && !is_path_separator(path[end - 1])) --end;
    return end == 0 ? std::string(".") : path.substr(0, end);
}

} // namespace

bool is_areas_file(const SafeOutput& areas, const FileKey& key) {
    FileKey target;
    return areas.target_file() != no_file && file_key(areas.target_file(), target) && target == key;
}

bool names_areas(const SafeOutput& areas, std::string_view typed) {
    if (typed.empty()) return false;
    const std::string path = path_from_text(typed);
    FileKey key;
    if (areas.target_file() != no_file) return path_key(path, key) && is_areas_file(areas, key);
    FileKey dir, target_dir;
    return path_key(directory_part(path), dir) && file_key(areas.target_dir(), target_dir) &&
           dir == target_dir && same_entry_name(areas.target_dir(), path, areas.target_name());
}
