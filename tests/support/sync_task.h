#pragma once

// Tests and benchmarks drive the program's coroutines from plain code: sync() runs the event
// loop until the task is done and gives its result, or throws what it threw.

#include <QCoroTask>

template <typename T>
T sync(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}
