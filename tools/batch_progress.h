// What a batch conversion shows while it runs: one line per problem on
// stderr and, when stderr is a terminal and the batch takes more than a
// moment, a progress bar on its last line. Safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace grafio::cli {

class BatchProgress {
public:
    // `showBar`: whether stderr is a terminal.
    BatchProgress(size_t total, bool showBar);
    ~BatchProgress();
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    // Prints "grafio: <line>" above the bar.
    void Message(const std::string& line);
    void FileDone();
    // Stops the bar and erases it, so that what follows starts a clean line.
    void Finish();

private:
    void Tick();
    void DrawLocked();
    void EraseLocked();

    // Fixed for the batch.
    const size_t total_;
    const bool showBar_;
    const std::chrono::steady_clock::time_point start_;
    // Guarded by mutex_: files finished so far (0 to total_), whether the
    // bar is on the screen, whether Finish has run.
    std::mutex mutex_;
    std::condition_variable wake_;
    size_t done_ = 0;
    bool barShown_ = false;
    bool finished_ = false;
    std::thread ticker_;  // redraws the bar; only when showBar_
};

}  // namespace grafio::cli
