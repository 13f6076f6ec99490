// The configuration reader: DOS text cut into lines with as little copying
// as a line allows, and the Include lines of a configuration followed from
// file to file.  The system is reached only through the file layer.
#include "config_reader.h"

#include <cstring>

#include "file.h"
#include "text.h"

namespace {

// The ReadFunction of a file that LineReader opened: source is its File.
ssize_t read_file(void* source, char* buffer, size_t size) {
    return static_cast<ssize_t>(read_some(static_cast<File*>(source)->get(), buffer, size));
}

// Appends bytes to text with every CR left out.
void append_without_cr(std::string& text, const char* bytes, size_t n) {
    for (const char* end = bytes + n; bytes < end;) {
        const void* cr = memchr(bytes, '\r', static_cast<size_t>(end - bytes));
        const char* stop = cr != nullptr ? static_cast<const char*>(cr) : end;
        text.append(bytes, static_cast<size_t>(stop - bytes));
        bytes = stop + (cr != nullptr ? 1 : 0);
    }
}

// Editors on Windows put a byte order mark before the first line; it is no
// part of the text, and would hide the first line's keyword.
std::string_view without_byte_order_mark(std::string_view line) {
    if (line.starts_with("\xef\xbb\xbf")) line.remove_prefix(3);
    return line;
}

// A name that starts at the root, or on Windows names a drive, is used as
// written; any other is relative.  Only where ':' separates a drive from
// the rest is there a drive: elsewhere "a:b.cfg" is a file like any other.
bool is_absolute(std::string_view name) {
    return (!name.empty() && is_path_separator(name[0])) ||
           (name.size() > 1 && name[1] == ':' && is_path_separator(':'));
}

// keyword_target: include_target for any lower-case keyword.
bool keyword_target(std::string_view line, std::string_view keyword, std::string_view& name) {
    size_t at = skip_whitespace(line, 0);
    if (!starts_with_word(line.substr(at), keyword)) return false;
    at += keyword.size();
    if (at < line.size() && !is_whitespace(line[at]) && line[at] != ';') return false;
    at = skip_whitespace(line, at);
    size_t end = at;
    while (end < line.size() && !is_blank(line[end]) && line[end] != ';') ++end;
    name = line.substr(at, end - at);
    return true;
}

static_assert(LineReader::max_line == 1 << 20, "the reason below names the bound");

} // namespace

bool LineReader::open(const std::string& path) {
    File file(open_for_reading(path));
    if (!file) {
        error_ = last_error();
        reason_ = error_text(error_);
        return false;
    }
    if (!file_state(file.get(), opened_)) opened_ = FileState();
    file_ = std::move(file);
    attach(read_file, &file_);
    return true;
}

void LineReader::attach(ReadFunction read, void* source, size_t block) {
    read_ = read;
    source_ = source;
    block_size_ = block;
}

bool LineReader::close() {
    if (file_.close()) return true;
    reason_ = error_text(last_error());
    return false;
}

void LineReader::drop_line() {
    std::string().swap(carry_);
    std::string().swap(scrubbed_);
    carry_state_ = Carry::none;
}

void LineReader::on_wait(int (*hook)(void*), void* context) {
    wait_hook_ = hook;
    wait_context_ = context;
}

void LineReader::wait_for_data() {
    for (int wait = 0; wait >= 0 && !wait_readable(file_.get(), wait);)
        wait = wait_hook_(wait_context_);
}

// The one place where bytes come from the source.
bool LineReader::refill() {
    if (block_.size() != block_size_) block_.resize(block_size_);
    if (wait_hook_ && !opened_.regular && file_) wait_for_data();
    ssize_t n = read_(source_, block_.data(), block_.size());
    if (n < 0) {
        reason_ = error_text(last_error());
        return false;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    if (n == 0) at_end_ = true;
    // Ctrl-Z ends the input: nothing after it is read.
    if (const void* z = memchr(block_.data(), 0x1a, len_)) {
        len_ = static_cast<size_t>(static_cast<const char*>(z) - block_.data());
        at_end_ = true;
    }
    return true;
}

ReadStatus LineReader::fail(std::string reason) {
    reason_ = std::move(reason);
    return ReadStatus::error;
}

ReadStatus LineReader::too_long() {
    return fail(line_text(line_number_ + 1) + " is longer than 1 MiB");
}

// A file that another program truncated, rewrote or added to while it was
// read has given lines of no one version of it.
ReadStatus LineReader::at_input_end() {
    if (!file_ || !opened_.regular) return ReadStatus::end;
    FileState now;
    if (!file_state(file_.get(), now)) return fail(error_text(last_error()));
    if (now != opened_) return fail("changed while it was read");
    return ReadStatus::end;
}

// Most lines end in CR LF or LF alone, so they are handed out in place; only
// a CR inside a line makes a copy.
std::string_view LineReader::finish(std::string_view raw) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    if (raw.find('\r') == std::string_view::npos) return raw;
    scrubbed_.clear();
    append_without_cr(scrubbed_, raw.data(), raw.size());
    return scrubbed_;
}

ReadStatus LineReader::hand_out(std::string_view text, std::string_view& line) {
    if (text.size() > max_line) return too_long();
    line = text;
    ++line_number_;
    return ReadStatus::line;
}

ReadStatus LineReader::hand_out_carry(std::string_view& line) {
    carry_state_ = Carry::handed;
    return hand_out(carry_, line);
}

// Takes the bytes of the block up to the next LF, and the LF; true, with
// status set, when they end a line or make it too long.
bool LineReader::take(std::string_view& line, ReadStatus& status) {
    const std::string_view rest(block_.data() + pos_, len_ - pos_);
    const size_t lf = rest.find('\n');
    const bool ends = lf != std::string_view::npos;
    const std::string_view piece = rest.substr(0, lf);
    pos_ += piece.size() + (ends ? 1 : 0);
    if (ends && carry_state_ == Carry::none) {
        status = hand_out(finish(piece), line);
        return true;
    }
    // Only what the line keeps is kept, so that a line of CRs takes no
    // memory, and no more than the bound of any line.
    append_without_cr(carry_, piece.data(), piece.size());
    carry_state_ = Carry::open;
    if (carry_.size() > max_line)
        status = too_long();
    else if (ends)
        status = hand_out_carry(line);
    else
        return false;
    return true;
}

ReadStatus LineReader::next(std::string_view& line) {
    if (carry_state_ == Carry::handed) {
        carry_.clear();
        carry_state_ = Carry::none;
    }
    for (;;) {
        if (pos_ < len_) {
            ReadStatus status;
            if (take(line, status)) return status;
        } else if (at_end_) {
            // A last line without LF counts, even one of CRs alone.
            return carry_state_ == Carry::none ? at_input_end() : hand_out_carry(line);
        } else if (!refill()) {
            return ReadStatus::error;
        }
    }
}

std::string line_text(size_t number) {
    return "line " + std::to_string(number);
}

bool include_target(std::string_view line, std::string_view& name) {
    return keyword_target(line, "include", name);
}

bool areas_bbs_target(std::string_view line, std::string_view& name) {
    return keyword_target(line, "areasbbs", name);
}

bool ConfigReader::open(std::string_view path) {
    name_ = name_for_messages(path);
    int error;
    if (open_file(name_, std::string(path), 0, error)) return true;
    failure_.opening = true;
    failure_.name = failure_.file = name_;
    return false;
}

// Opens path as the file called name and puts it on top; false, with error
// and failure_.reason set, when it cannot.
bool ConfigReader::open_file(std::string_view name, const std::string& path, size_t include_line,
                             int& error) {
    auto source = std::make_unique<Source>();
    if (!source->reader.open(path)) {
        error = source->reader.error();
        failure_.reason = source->reader.reason();
        return false;
    }
    if (wait_hook_ != nullptr) source->reader.on_wait(wait_hook_, wait_context_);
    OpenedFile opened;
    opened.keyed = file_key(source->reader.file(), opened.key);
    opened.name = name;
    if (!files_.empty()) opened.included_from = files_.back()->name;
    opened.include_line = include_line;
    opened_.push_back(std::move(opened));
    source->name = name;
    source->path = path;
    source->include_line = include_line;
    files_.push_back(std::move(source));
    return true;
}

void ConfigReader::on_wait(int (*hook)(void*), void* context) {
    wait_hook_ = hook;
    wait_context_ = context;
    for (auto& source : files_) source->reader.on_wait(hook, context);
}

bool ConfigReader::include(std::string_view name) {
    Source& holder = *files_.back();
    const size_t line = holder.reader.line_number();
    if (name.empty()) {
        fail_in_top(true, "", line_text(line) + " is an Include line without a file name");
        return false;
    }
    if (files_.size() > max_depth) {
        fail_in_top(false, holder.name,
                    line_text(line) + " nests includes more than " + std::to_string(max_depth) +
                        " deep, as a loop of includes would");
        return false;
    }
    const std::string own(name);
    holder.reader.drop_line(); // name is no longer needed, nor the line it was in
    const std::string path = path_from_text(own);
    int error;
    if (open_file(own, path, line, error)) return true;
    const std::string dir = directory_of(holder.path);
    if (is_not_found(error) && !is_absolute(path) && !dir.empty() &&
        open_file(own, dir + path, line, error))
        return true;
    failure_.opening = true;
    failure_.name = failure_.file = own;
    failure_.included_from = holder.name;
    failure_.include_line = line;
    return false;
}

ReadStatus ConfigReader::fail_in_top(bool opening, std::string name, std::string reason) {
    const Source& top = *files_.back();
    failure_.opening = opening;
    failure_.name = std::move(name);
    failure_.file = top.name;
    failure_.reason = std::move(reason);
    failure_.included_from = files_.size() > 1 ? files_[files_.size() - 2]->name : "";
    failure_.include_line = top.include_line;
    return ReadStatus::error;
}

ReadStatus ConfigReader::next(std::string_view& line) {
    while (!files_.empty()) {
        Source& top = *files_.back();
        ReadStatus status = top.reader.next(line);
        if (status == ReadStatus::error) return fail_in_top(false, top.name, top.reader.reason());
        if (status == ReadStatus::end) {
            if (!top.reader.close()) return fail_in_top(false, top.name, top.reader.reason());
            files_.pop_back();
            continue;
        }
        if (top.reader.line_number() == 1) line = without_byte_order_mark(line);
        std::string_view name;
        if (!include_target(line, name)) return ReadStatus::line;
        if (!include(name)) return ReadStatus::error;
    }
    return ReadStatus::end;
}
