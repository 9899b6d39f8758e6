#pragma once

#include <condition_variable>
#include <mutex>

/// A mutual-exclusion lock paired with one condition variable bound to it.
///
/// `lock`/`unlock` make it a BasicLockable, so `std::lock_guard<CondLock>` and
/// `std::condition_variable_any` work with it. Not copyable.
class CondLock
{
public:
    CondLock() = default;
    ~CondLock() = default;
    CondLock(const CondLock&) = delete;
    CondLock& operator=(const CondLock&) = delete;

    /// Enters the lock (blocks until it is free).
    void lock();
    /// Leaves the lock; the caller must hold it.
    void unlock();
    /// Wakes one thread waiting in `wait`.
    void wakeOne();
    /// Wakes every thread waiting in `wait`.
    void wakeAll();
    /// Waits on the condition variable with no time-out. The caller must hold the lock;
    /// it is released while waiting and held again on return. May return spuriously.
    void wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
};
