// The one writer of the store, with group commit: records handed in while a transaction runs
// wait, and all of them go into the next transaction together. Each record's answer comes only
// after its transaction is durable.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/zelvo-service/store.h"

namespace zelvo::service {

class Writer {
public:
    // The stored row's id, or -1 and the store's error. Called on the writer's thread.
    using Done = std::function<void(int64_t id, const std::string &error)>;

    explicit Writer(Store &store);
    ~Writer();   // stores what is handed in already, then stops
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void submit(NewRecord record, Done done);

    int64_t transactions() const;
    int64_t records() const;

private:
    void run();

    Store &store_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::pair<NewRecord, Done>> queue_;
    bool stopping_ = false;
    int64_t transactions_ = 0;
    int64_t records_ = 0;
    std::thread thread_;
};

}  // namespace zelvo::service
