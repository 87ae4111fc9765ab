// The picture's shared-memory segment: private to the user, and never left
// behind.
//
// The graphics library hands each picture to the X server through a SysV
// shared-memory segment that it creates with mode 0777 (readable and
// writable by every user of the machine) and removes only in its own clean
// exit, so a crash, SIGKILL or a lost server left it behind. These two
// definitions stand in for the C library's in this program (the library's
// calls bind to them): a private segment is created with mode 0600, and once
// this process has attached it, it is marked for removal, so the kernel
// frees it when the last process (this one or the X server) lets go of it,
// however this process ends. Linux lets the X server attach a segment that
// is marked for removal; the owner's mode bits are what it is checked
// against. Only a SIGKILL between the two calls of the library (creating and
// attaching) can still leave a segment, and then one that only this user
// can reach; an end that the program forces without the library removes
// that one itself (remove_unattached_segment).
#include "app/shared_memory.h"

#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>

static const int PRIVATE_MODE = 0600;

// The last private segment created here, waiting to be attached.
static std::atomic<int> created_segment{-1};

extern "C" int shmget(key_t key, size_t size, int flags) noexcept
{
    using real_shmget = int (*)(key_t, size_t, int);
    static const real_shmget real = (real_shmget)dlsym(RTLD_NEXT, "shmget");
    if (!real)
        return -1;
    if (key != IPC_PRIVATE)
        return real(key, size, flags);
    const int id = real(key, size, (flags & ~0777) | PRIVATE_MODE);
    if (id >= 0)
        created_segment.store(id);
    return id;
}

extern "C" void* shmat(int id, const void* address, int flags) noexcept
{
    using real_shmat = void* (*)(int, const void*, int);
    static const real_shmat real = (real_shmat)dlsym(RTLD_NEXT, "shmat");
    if (!real)
        return (void*)-1;
    void* at = real(id, address, flags);
    int expected = id;
    if (at != (void*)-1 && created_segment.compare_exchange_strong(expected, -1))
        shmctl(id, IPC_RMID, nullptr);
    return at;
}

void remove_unattached_segment()
{
    const int id = created_segment.exchange(-1);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}
