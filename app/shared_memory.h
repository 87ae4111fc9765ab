// shared_memory.h - the picture's shared-memory segment: private to the
// user, and never left behind (see shared_memory.cpp, which stands in for
// the C library's shmget and shmat in this program).
#pragma once

// Removes the segment that this process created and has not attached yet,
// if there is one; for an end that does not wait for the library. Safe in
// any thread at any moment.
void remove_unattached_segment();
