// The store's writer thread: take everything queued, store it in one transaction, answer each.
#include "tools/zelvo-service/writer.h"

namespace zelvo::service {

Writer::Writer(Store &store) : store_(store), thread_([this] { run(); }) {}

Writer::~Writer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Writer::submit(NewRecord record, Done done)
{
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(record), std::move(done));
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

void Writer::run()
{
    std::vector<std::pair<NewRecord, Done>> batch;
    std::vector<NewRecord> records;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            batch.swap(queue_);
        }
        records.clear();
        for (auto &entry : batch)
            records.push_back(std::move(entry.first));
        std::string error;
        const bool kept = store_.add_all(records, error);
        {
            std::lock_guard lock(mutex_);
            if (kept) {
                ++transactions_;
                records_ += static_cast<int64_t>(records.size());
            }
        }
        for (size_t i = 0; i < batch.size(); ++i)
            batch[i].second(kept ? records[i].id : -1, kept ? std::string() : error);
        batch.clear();
    }
}

}  // namespace zelvo::service
