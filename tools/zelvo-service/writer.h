// The writers of the store, with group commit: records handed in while a transaction runs
// wait, and all of them go into the next transaction together. Each record's answer comes only
// after its transaction is durable. A store whose commits reach the disk through a separate
// sync (SQLite) has one writer and a syncer behind it, so that the next group is written while
// the disk takes the last one; each further store given (more connections to a PostgreSQL
// database) adds a writer of its own, taking groups from the same queue.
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
    // The stored row's id, or -1 and the store's error. Called on a writer's or the syncer's
    // thread.
    using Done = std::function<void(int64_t id, const std::string &error)>;

    // One writer per store; the stores are opened before the first record is handed in, and
    // outlive the writer. Only the first store may sync separately.
    explicit Writer(std::vector<Store *> stores);
    ~Writer();   // stores what is handed in already, then stops
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void submit(NewRecord record, Done done);

    int64_t transactions() const;
    int64_t records() const;

private:
    struct Group {
        std::vector<NewRecord> records;
        std::vector<Done> done;
    };
    void write(Store &store);
    void sync(Store &store);
    void count_durable(const Group &group);
    static void answer(Group &group, bool kept, const std::string &error);

    mutable std::mutex mutex_;
    std::condition_variable wake_;        // the writers: records queued, or stopping
    std::condition_variable wake_sync_;   // the syncer: groups committed, or the writers done
    Group queue_;
    std::vector<Group> committed_;        // committed, waiting for the sync
    bool stopping_ = false;
    size_t writing_ = 0;                  // writers still running
    int64_t transactions_ = 0;
    int64_t records_ = 0;
    std::vector<std::thread> writers_;
    std::thread syncer_;
};

}  // namespace zelvo::service
