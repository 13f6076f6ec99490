// The checks that keep AREAS.BBS out of the run's own inputs, made by the
// keys of files (file.h) rather than by their names, which links and the
// case folding of a file system make unreliable.
#include "own_input.h"

#include <string>

bool is_areas_file(const SafeOutput& areas, const FileKey& key) {
    return areas.target_file() != no_file && areas.target_key() == key;
}

bool names_areas(const SafeOutput& areas, std::string_view typed) {
    if (typed.empty()) return false;
    const std::string path = path_from_text(typed);
    FileKey key;
    if (areas.target_file() != no_file) return path_key(path, key) && is_areas_file(areas, key);
    FileKey dir, target_dir;
    const std::string dir_path = directory_of(path);
    return path_key(dir_path.empty() ? "." : dir_path, dir) &&
           file_key(areas.target_dir(), target_dir) && dir == target_dir &&
           same_entry_name(areas.target_dir(), path, areas.target_name());
}
