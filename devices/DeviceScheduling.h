#pragma once
// An emulator stands for a device of its own: it answers within the protocol's limits however
// loaded the computer is. Its thread, scheduled as an ordinary one, can be held back for seconds
// on a loaded machine (or behind a machine-control program that raised its own priority) and
// would then miss limits that a real controller never misses, making the computer's side look
// at fault. The thread takes the lowest real-time slice when the system grants one; otherwise
// it keeps its scheduling, silently (an unprivileged user's emulator works as before).
#include <pthread.h>
#include <sched.h>

namespace devices {

inline void ScheduleAsDevice() {
    sched_param device{};
    device.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &device);
}

}  // namespace devices
