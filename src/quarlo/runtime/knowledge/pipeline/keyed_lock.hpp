// One asyncio lock per key (a tenant namespace and an id) for the knowledge pipelines that must not
// interleave two runs on one chunk or one source. A key's lock exists while a run holds or waits
// for it, and is dropped with its last user.
//
//   KeyedLocks locks;                                    // a member of the pipeline's state
//   KeyedLocks::Hold hold = locks.Enter(key);            // in the coroutine
//   co_await hold.Acquire();
//   hold.Acquired();                                     // released when `hold` goes, or by Release()
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::pipeline {

class KeyedLocks {
  struct Entry {
    qo::py::AsyncLock lock;
    int users = 0;
  };
  using Table = std::map<std::string, std::shared_ptr<Entry>>;

 public:
  class Hold {
   public:
    Hold() = default;
    Hold(std::shared_ptr<Table> table, std::string key) : table_(std::move(table)), key_(std::move(key)) {
      auto [it, added] = table_->try_emplace(key_, nullptr);
      if (added) it->second = std::make_shared<Entry>();
      entry_ = it->second;
      ++entry_->users;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold(Hold&& other) noexcept { *this = std::move(other); }
    Hold& operator=(Hold&& other) noexcept {
      table_ = std::move(other.table_);
      key_ = std::move(other.key_);
      entry_ = std::move(other.entry_);
      held_ = other.held_;
      other.held_ = false;
      return *this;
    }
    ~Hold() {
      if (!entry_) return;
      Release();
      if (--entry_->users == 0) table_->erase(key_);
    }
    // REQUIRES: not held. Awaited once; call Acquired() when the await returns.
    qo::py::PyAwaiter Acquire() { return entry_->lock.Acquire(); }
    void Acquired() { held_ = true; }
    void Release() {
      if (held_) entry_->lock.Release();
      held_ = false;
    }

   private:
    std::shared_ptr<Table> table_;
    std::string key_;
    std::shared_ptr<Entry> entry_;
    bool held_ = false;
  };

  Hold Enter(std::string key) { return Hold(table_, std::move(key)); }

 private:
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace qo::mod::runtime::knowledge::pipeline
