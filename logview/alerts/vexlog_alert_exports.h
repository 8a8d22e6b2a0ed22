// The alert threads as libvexlog exports them by name (C linkage): the host
// process starts them once and stops them at its end; URLconvert turns a
// text into the fragment pair that a notice 10001 stored for it.
#pragma once
#include <cstdint>

extern "C" {

// 1 when the dispatcher and all five assistants run, else 0 (nothing is left
// running then). A second start while running gives 1 and does nothing.
std::int32_t VexStartAlertThread();

// Stops every thread, unregisters the listener and unloads the control
// panel; 1 (also when nothing ran).
std::int32_t VexStopAlertThread();

// `buffer` holds a text of at most `size` bytes (its NUL included). The
// newest fragment entry whose second text is not empty and ends the text is
// copied over it: first text, NUL, second text, NUL. No match, or an entry
// that does not fit in `size`, leaves the empty text. Never writes past
// `size` bytes. 1 when a match was copied, 0 otherwise (and for a null
// buffer or size 0, where nothing is written).
std::int32_t URLconvert(char* buffer, std::uint32_t size);

}  // extern "C"
