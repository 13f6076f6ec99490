// Windows reads the configuration one block at a time, with no second thread.
#include "input.h"

struct LineReader::ReadAhead {};

void LineReader::StopReadAhead::operator()(ReadAhead* ahead) const {
    delete ahead;
}

void LineReader::start_read_ahead() {}

ssize_t LineReader::read_block() {
    if (block_.size() != block_size_) block_.resize(block_size_);
    return read_(source_, block_.data(), block_.size());
}
