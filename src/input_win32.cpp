// Windows reads the configuration one block at a time, with no second thread.
#include "input.h"

struct LineReader::ReadAhead {};

void LineReader::StopReadAhead::operator()(ReadAhead* ahead) const {
    delete ahead;
}

ssize_t LineReader::read_block(size_t& ctrl_z) {
    if (block_.size() != block_size_) block_.resize(block_size_);
    ssize_t n = read_(source_, block_.data(), block_.size());
    ctrl_z = ctrl_z_in(block_, n);
    return n;
}
