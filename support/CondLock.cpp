#include "CondLock.h"

void CondLock::lock()
{
    m_mutex.lock();
}

void CondLock::unlock()
{
    m_mutex.unlock();
}

void CondLock::wakeOne()
{
    m_condition.notify_one();
}

void CondLock::wakeAll()
{
    m_condition.notify_all();
}

void CondLock::wait()
{
    // The caller already holds the mutex: adopt it for the wait, give it back after.
    std::unique_lock<std::mutex> held(m_mutex, std::adopt_lock);
    m_condition.wait(held);
    held.release();
}

bool CondLock::waitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> held(m_mutex, std::adopt_lock);
    const bool woken = m_condition.wait_for(held, timeout) == std::cv_status::no_timeout;
    held.release();
    return woken;
}
