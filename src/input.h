// Reading the configuration as DOS text.
#pragma once

#include <cstddef>
#include <memory>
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
// memory follows the longest line, not the file.
class LineReader {
  public:
    static constexpr size_t default_block = 256 * 1024;
    static constexpr size_t no_ctrl_z = static_cast<size_t>(-1);

    LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // open: opens path for reading; false with errno set when it cannot.
    bool open(const char* path);
    // attach: reads through read(source, ...) instead of a file.  With
    // read_ahead, from the first line wanted on a second thread reads each
    // next block while the one before is split, where the platform has
    // threads; only for a source that may be read past a Ctrl-Z.
    void attach(ReadFunction read, void* source, size_t block = default_block,
                bool read_ahead = false);
    // close: closes the file; false with errno set when closing fails.
    bool close();

    // next: on ReadStatus::line, line holds the next line, valid until the
    // following call.  Then ReadStatus::end once, or ReadStatus::error (errno
    // set) when reading fails.
    ReadStatus next(std::string_view& line);

  private:
    // Where the platform allows, a second thread reads the next block of a
    // large regular file while this one is split into lines, so that copying
    // the file in costs the translation no time.  Other sources (a FIFO, a
    // terminal) are read only when a line is wanted, and nothing after a
    // Ctrl-Z is asked of them.  The thread starts with the first block
    // wanted, so that nothing is read before the run has checked it can
    // write AREAS.BBS.
    struct ReadAhead;
    struct StopReadAhead {
        void operator()(ReadAhead* ahead) const;
    };

    std::string_view finish(std::string_view raw);
    bool refill();
    // read_block: reads the next block into block_, or takes the one the
    // thread has read; the result is read's.  ctrl_z is set to where the
    // block's first Ctrl-Z stands, or no_ctrl_z.
    ssize_t read_block(size_t& ctrl_z);

    int fd_ = -1;
    ReadFunction read_ = nullptr;
    void* source_ = nullptr;
    size_t block_size_ = default_block;
    std::string block_;
    size_t pos_ = 0, len_ = 0;
    bool at_end_ = false;
    std::string carry_; // the start of a line that spans blocks
    bool carry_handed_ = false;
    std::string scrubbed_;        // a line with CRs inside it, CRs removed
    bool read_ahead_due_ = false; // start it when the first block is wanted
    std::unique_ptr<ReadAhead, StopReadAhead> ahead_;
};

// ctrl_z_in: where the first Ctrl-Z stands among the n bytes read into
// block, or LineReader::no_ctrl_z.
size_t ctrl_z_in(const std::string& block, ssize_t n);
