// Reading the configuration as DOS text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

// Where the bytes come from: a file descriptor in the program, memory in the
// tests.  Returns the number of bytes read, 0 at the end, -1 on an error.
using ReadFunction = ssize_t (*)(void* source, char* buffer, size_t size);

enum class ReadStatus { line, end, error };

// LineReader hands out the lines of a DOS text stream: every CR byte is
// dropped wherever it stands, a Ctrl-Z byte ends the input, and an LF ends a
// line without being part of it.  A last line without LF still counts.  Lines
// have no length limit; only a line that spans two blocks is copied, so
// memory follows the longest line, not the file.  The source is read only
// when a line is wanted, so nothing after a Ctrl-Z is asked of a pipe.
class LineReader {
  public:
    static constexpr size_t default_block = 64 * 1024;

    LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // open: opens path for reading; false with errno set when it cannot.
    bool open(const char* path);
    // attach: reads through read(source, ...) instead of a file, block
    // bytes at most at a time.
    void attach(ReadFunction read, void* source, size_t block = default_block);
    // close: closes the file; false with errno set when closing fails.
    bool close();
    // on_wait: has hook(context) called before a read of the opened file
    // that would wait: one that is no regular file and has no data ready.
    // The hook returns after how many milliseconds of waiting it wants to
    // be called again, or a number below 0 for no more calls before the
    // read.  Windows cannot ask that of a file, so there it is never called.
    void on_wait(int (*hook)(void*), void* context);

    // next: on ReadStatus::line, line holds the next line, valid until the
    // following call.  Then ReadStatus::end once, or ReadStatus::error (errno
    // set) when reading fails.
    ReadStatus next(std::string_view& line);

  private:
    std::string_view finish(std::string_view raw);
    bool refill();
    void wait_for_data();

    int fd_ = -1;
    bool may_wait_ = false; // a pipe, a terminal, a device: not a regular file
    int (*wait_hook_)(void*) = nullptr;
    void* wait_context_ = nullptr;
    ReadFunction read_ = nullptr;
    void* source_ = nullptr;
    size_t block_size_ = default_block;
    std::string block_;
    size_t pos_ = 0, len_ = 0;
    bool at_end_ = false;
    std::string carry_; // the start of a line that spans blocks
    bool carry_handed_ = false;
    std::string scrubbed_; // a line with CRs inside it, CRs removed
};
