// The read-ahead thread of LineReader.
#include "input.h"

#include <cerrno>

#include "thread.h"

// The thread holds one block: while it reads into it, the reader splits the
// block before into lines.  They trade blocks when the reader needs the next.
struct LineReader::ReadAhead : Worker {
    ReadFunction read = nullptr;
    void* source = nullptr;
    std::string block;
    ssize_t result = 0;
    size_t ctrl_z = no_ctrl_z;
    int error = 0;
    bool wanted = false;  // block is to be filled
    bool ready = false;   // block holds what a read gave
    bool pending = false; // a read is asked for, under way, or not yet taken

    void serve() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return wanted || stopping; });
            if (stopping) return;
            wanted = false;
            lock.unlock();
            ssize_t n = read(source, block.data(), block.size());
            int e = errno;
            // The search for the end of the text is done here as well.
            size_t z = ctrl_z_in(block, n);
            lock.lock();
            result = n;
            ctrl_z = z;
            error = e;
            ready = true;
            changed.notify_all();
        }
    }

    // take: waits for the block being read and trades mine for it; unless
    // the source is done, the thread goes on to read into mine.  Once it is
    // done, every take gives the end or the error again.
    ssize_t take(std::string& mine, size_t& mine_ctrl_z) {
        std::unique_lock<std::mutex> lock(mutex);
        if (pending) {
            changed.wait(lock, [this] { return ready; });
            ready = false;
            mine.swap(block);
            mine_ctrl_z = ctrl_z;
            pending = wanted = result > 0;
            if (wanted) changed.notify_all();
        } else {
            mine_ctrl_z = no_ctrl_z;
        }
        errno = error;
        return result;
    }
};

void LineReader::StopReadAhead::operator()(ReadAhead* ahead) const {
    ahead->stop();
    delete ahead;
}

ssize_t LineReader::read_block(size_t& ctrl_z) {
    if (block_.size() != block_size_) block_.resize(block_size_);
    if (read_ahead_due_) {
        read_ahead_due_ = false;
        auto ahead = std::make_unique<ReadAhead>();
        ahead->read = read_;
        ahead->source = source_;
        ahead->block.resize(block_size_);
        ahead->wanted = ahead->pending = true;
        // Without the thread, the blocks are simply read in turn.
        if (start_worker(*ahead)) ahead_.reset(ahead.release());
    }
    if (ahead_) return ahead_->take(block_, ctrl_z);
    ssize_t n = read_(source_, block_.data(), block_.size());
    ctrl_z = ctrl_z_in(block_, n);
    return n;
}
