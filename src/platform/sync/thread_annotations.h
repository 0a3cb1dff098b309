#pragma once
// Marks for clang's thread-safety analysis (-Wthread-safety), which checks at
// compile time that data is touched only with the lock that guards it held.
// Other compilers see nothing.
//
// - VOK_CAPABILITY(name): the class is a lock.
// - VOK_SCOPED_CAPABILITY: the class holds a lock for its lifetime.
// - VOK_GUARDED_BY(lock): the field is touched only with `lock` held.
// - VOK_REQUIRES(lock...): the function is called with the locks held.
// - VOK_ACQUIRE(lock...) / VOK_RELEASE(lock...): the function takes or lets
//   go of the locks (of the object itself when none is named).
// - VOK_TRY_ACQUIRE(result, lock...): it takes them when it returns `result`.
// - VOK_NO_THREAD_SAFETY_ANALYSIS: the function is not checked; a comment
//   beside every use says why it is correct all the same.

#if defined(__clang__)
#define VOK_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define VOK_THREAD_ANNOTATION(attribute)
#endif

#define VOK_CAPABILITY(name) VOK_THREAD_ANNOTATION(capability(name))
#define VOK_SCOPED_CAPABILITY VOK_THREAD_ANNOTATION(scoped_lockable)
#define VOK_GUARDED_BY(lock) VOK_THREAD_ANNOTATION(guarded_by(lock))
#define VOK_REQUIRES(...) VOK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VOK_ACQUIRE(...) VOK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VOK_RELEASE(...) VOK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VOK_TRY_ACQUIRE(...) VOK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VOK_NO_THREAD_SAFETY_ANALYSIS VOK_THREAD_ANNOTATION(no_thread_safety_analysis)
