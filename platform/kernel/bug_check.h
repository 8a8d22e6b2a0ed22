// Stands in for the kernel's bug check: kernel code that breaks a rule of its
// run level (waiting while a spin lock is held, releasing a lock it does not
// hold) stops the whole process at once, as the machine would stop, instead
// of deadlocking later somewhere else.
#pragma once

namespace kestrel::kern {

// Writes "kernel bug check: <what>" to stderr and aborts.
[[noreturn]] void BugCheck(const char* what);

}  // namespace kestrel::kern
