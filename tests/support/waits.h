// Waiting in a test for what another thread or the event loop brings about. The test's thread
// runs its event loop while it waits (QTest::qWaitFor), so queued signals arrive and timers fire;
// a wait ends as soon as its condition holds, or gives up after its time-out and says so.
//
// A test that asserts that something did not happen waits for an event that proves the moment
// has passed (the worker finishing a task posted after it), never for a fixed time.
#pragma once

#include <QSignalSpy>
#include <QtTest>

// The time-out of the waits below unless one is given: ample for a loaded machine.
constexpr int defaultWaitMs = 10000;

// Waits until `spy` has recorded more than `count` signals.
inline bool waitForMore(QSignalSpy &spy, qsizetype count, int ms = defaultWaitMs)
{
    return QTest::qWaitFor([&] { return spy.size() > count; }, ms);
}

// Waits until a signal recorded by `spy` at index `from` or later has arguments that `accept`
// takes (a callable on const QList<QVariant> &); returns the index of the first such, or -1
// when none came within `ms`.
template <class Accept>
qsizetype waitForSignal(QSignalSpy &spy, Accept accept, qsizetype from = 0, int ms = defaultWaitMs)
{
    qsizetype found = -1;
    qsizetype next = from;
    (void)QTest::qWaitFor([&] {
        for (; next < spy.size() && found < 0; ++next)
            if (accept(spy.at(next)))
                found = next;
        return found >= 0;
    }, ms);
    return found;
}
