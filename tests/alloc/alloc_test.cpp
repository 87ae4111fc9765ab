// No heap allocation during a sweep: whole sweeps of the model and, when the
// program is built, the drawing of a sweep into a memory bitmap.
//
// Every way onto the heap is counted while a test holds the count open: the
// global operator new (all its forms) and the C library's malloc family. In a
// plain build the malloc family is replaced here, over the C library's own
// __libc_* entry points, so that calls from shared libraries (the graphics
// library's included) land here too. Under AddressSanitizer, which owns malloc,
// its allocation hooks are used instead. Only the thread that opened the
// count is counted.
#include "model/neuron.h"
#include "model/run.h"
#include "model/sweep.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ONDREL_ALLOC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ONDREL_ALLOC_ASAN 1
#endif
#endif

#ifdef ONDREL_ALLOC_ASAN
// From the sanitizer runtime; not every compiler ships its header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));
#endif

#ifdef ONDREL_ALLOC_RASTER
#include "display/raster.h"
#include "display/window_size.h"

#include <allegro.h>
#endif

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;

// Counts one allocation if this thread has the count open.
inline void note_allocation()
{
    if (counting)
        ++allocations;
}

// Opens the count at zero.
void start_counting()
{
    allocations = 0;
    counting = true;
}

// Closes the count and returns it.
long stop_counting()
{
    counting = false;
    return allocations;
}

}  // namespace

// The global operator new and delete, every form, over malloc and free.
void* operator new(std::size_t size)
{
    note_allocation();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    note_allocation();
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    note_allocation();
    void* p = nullptr;
    if (posix_memalign(&p, (std::size_t)align < sizeof(void*) ? sizeof(void*) : (std::size_t)align,
                       size ? size : 1) == 0)
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size, align);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept
{
    return operator new(size, align, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#ifdef ONDREL_ALLOC_ASAN
namespace {

// Called by the sanitizer's allocator for every allocation.
void sanitizer_malloc_hook(const volatile void*, std::size_t)
{
    note_allocation();
}

// Called for every release; releases are not counted.
void sanitizer_free_hook(const volatile void*) {}

// Installs the hooks before any test runs.
[[maybe_unused]] const int hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(sanitizer_malloc_hook, sanitizer_free_hook);

}  // namespace
#else
// The malloc family, replaced over the C library's own entry points.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size)
{
    note_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    note_allocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size)
{
    note_allocation();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t align, std::size_t size)
{
    note_allocation();
    return __libc_memalign(align, size);
}
void* aligned_alloc(std::size_t align, std::size_t size)
{
    note_allocation();
    return __libc_memalign(align, size);
}
int posix_memalign(void** out, std::size_t align, std::size_t size)
{
    note_allocation();
    void* p = __libc_memalign(align, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(std::size_t size)
{
    note_allocation();
    return __libc_memalign(4096, size);
}
void free(void* p)
{
    __libc_free(p);
}
}
#endif

namespace {

Network net;
Generator random;

// Builds the network as the program does at start-up (allocations allowed).
void build_as_the_program_does()
{
    start_run(net, random);
}

// Called through volatile pointers, so that no compiler can drop the pairs
// (a new-expression paired with its delete may be elided).
void* (*volatile malloc_through)(std::size_t) = std::malloc;
void (*volatile free_through)(void*) = std::free;
void* (*volatile new_through)(std::size_t) = static_cast<void* (*)(std::size_t)>(&::operator new);
void (*volatile delete_through)(void*) = static_cast<void (*)(void*)>(&::operator delete);
char* (*volatile strdup_through)(const char*) = strdup;

TEST(NoHeapDuringASweep, TheCountSeesMallocAndNew)
{
    // Without this the other tests could pass with a count that never moves.
    start_counting();
    void* p = malloc_through(32);
    const long after_malloc = stop_counting();
    free_through(p);
    EXPECT_GE(after_malloc, 1);

    start_counting();
    void* q = new_through(sizeof(int));
    const long after_new = stop_counting();
    delete_through(q);
    EXPECT_GE(after_new, 1);

    // An allocation made inside a shared library (here the C library's own
    // strdup), as the graphics library's would be.
    start_counting();
    char* copy = strdup_through("spike");
    const long after_strdup = stop_counting();
    free_through(copy);
    EXPECT_GE(after_strdup, 1);
}

TEST(NoHeapDuringASweep, WholeSweepsOfTheModel)
{
    build_as_the_program_does();
    // The defaults, a busy network, a silent one and one driven below zero,
    // each through reset and all 5000 steps, spikes and noise kicks included,
    // with the events one at a time and the way this machine runs best.
    const float settings[][2] = {{28.0f, 30.0f}, {1000.0f, 30.0f}, {0.0f, 0.0f}, {-20.0f, -30.0f}};
    const FastEvents ways[] = {FastEvents::single, fast_events_here()};
    long spikes = 0;
    start_counting();
    for (const FastEvents events : ways)
        for (const auto& s : settings) {
            run_reset(net, random, s[0], s[1]);
            run_sweep_steps(net, random, [](int32_t) {}, [&](int32_t, int) { ++spikes; }, events);
        }
    const long counted = stop_counting();
    EXPECT_EQ(counted, 0);
    EXPECT_GT(spikes, 0);  // deliveries did happen
}

#ifdef ONDREL_ALLOC_RASTER
TEST(NoHeapDuringASweep, DrawingASweepIntoAMemoryBitmap)
{
    // The library and the bitmap are set up before counting, as the program
    // sets them up at start-up.
    ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
    set_color_depth(32);
    BITMAP* bitmap = create_bitmap(WINDOW_WIDTH, WINDOW_HEIGHT);
    ASSERT_NE(bitmap, nullptr);
    build_as_the_program_does();
    const float px_per_step = px_per_step_for_width(WINDOW_WIDTH);

    // The sweep as the program draws it, the panel aside (its text
    // formatting takes from the heap, after the sweep).
    long spikes = 0;
    start_counting();
    draw_sweep_raster(bitmap, net, random, px_per_step, 28.0f, 30.0f, StepLoop::fast,
                      [](void* count, int32_t, int) { ++*static_cast<long*>(count); }, &spikes);
    const long counted = stop_counting();
    EXPECT_EQ(counted, 0);
    EXPECT_GT(spikes, 0);
    destroy_bitmap(bitmap);
}
#endif

}  // namespace
