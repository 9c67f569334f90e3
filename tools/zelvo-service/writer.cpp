// The store's writer threads: take everything queued, commit it in one transaction, and answer
// each record once that transaction is durable: at once, or after the syncer's next sync.
#include "tools/zelvo-service/writer.h"

namespace zelvo::service {

Writer::Writer(std::vector<Store *> stores)
{
    writing_ = stores.size();
    for (Store *store : stores)
        writers_.emplace_back([this, store] { write(*store); });
    // The stores may be opened after this: the syncer waits in any case, and gets work only
    // from a store that syncs separately (there is one such store at most).
    if (!stores.empty())
        syncer_ = std::thread([this, store = stores.front()] { sync(*store); });
}

Writer::~Writer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto &thread : writers_)
        thread.join();
    if (syncer_.joinable())
        syncer_.join();
}

void Writer::submit(NewRecord record, Done done)
{
    {
        std::lock_guard lock(mutex_);
        queue_.records.push_back(std::move(record));
        queue_.done.push_back(std::move(done));
    }
    wake_.notify_one();
}

int64_t Writer::transactions() const
{
    std::lock_guard lock(mutex_);
    return transactions_;
}

int64_t Writer::records() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

void Writer::answer(Group &group, bool kept, const std::string &error)
{
    for (size_t i = 0; i < group.records.size(); ++i)
        group.done[i](kept ? group.records[i].id : -1, kept ? std::string() : error);
}

void Writer::count_durable(const Group &group)
{
    std::lock_guard lock(mutex_);
    ++transactions_;
    records_ += static_cast<int64_t>(group.records.size());
}

void Writer::write(Store &store)
{
    for (;;) {
        Group group;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.records.empty(); });
            if (queue_.records.empty()) {
                if (--writing_ == 0)
                    wake_sync_.notify_one();
                return;
            }
            std::swap(group, queue_);
        }
        std::string error;
        const bool kept = store.commit(group.records, error);
        if (!kept || !store.syncs_separately()) {
            if (kept)
                count_durable(group);
            answer(group, kept, error);
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            committed_.push_back(std::move(group));
        }
        wake_sync_.notify_one();
    }
}

// One sync covers every group committed before it started.
void Writer::sync(Store &store)
{
    for (;;) {
        std::vector<Group> groups;
        {
            std::unique_lock lock(mutex_);
            wake_sync_.wait(lock, [this] { return writing_ == 0 || !committed_.empty(); });
            if (committed_.empty())
                return;
            groups.swap(committed_);
        }
        std::string error;
        const bool kept = store.sync(error);
        for (Group &group : groups) {
            if (kept)
                count_durable(group);
            answer(group, kept, error);
        }
    }
}

}  // namespace zelvo::service
