#pragma once

// Qt hands queued calls from one thread to another under locks of its own, which a
// ThreadSanitizer build cannot see while Qt's libraries are not built with it. These tell it
// where such a hand-off happens: everything a thread did before HandOffSent(key) happens
// before what another thread does after HandOffTaken(key). Elsewhere they cost nothing.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

inline void HandOffSent(void* key) {
    __tsan_release(key);
}
inline void HandOffTaken(void* key) {
    __tsan_acquire(key);
}
#else
inline void HandOffSent(void*) {}
inline void HandOffTaken(void*) {}
#endif
