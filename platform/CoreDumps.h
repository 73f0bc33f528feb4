#pragma once

// Keeps the passwords out of core dumps: once called, a crash of this process
// writes no core file, and no other process of the same user can attach to it
// or read its memory through /proc. Both programs call it first thing in
// main(), before any password is in memory. The limit is inherited by the
// programs this one starts (the browser of the forum link).
//
// The sanitizer builds keep the process traceable (LeakSanitizer attaches to
// it to find leaks at exit) and only set the limit.
void DisableCoreDumps();
