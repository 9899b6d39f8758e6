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
