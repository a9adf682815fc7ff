// The standard streams of a window program on Windows. Built for the GUI subsystem,
// the program gets no console of its own (started from Explorer or a shortcut, no
// console window opens beside the panel); what it prints in batch mode still goes
// to where it was started from.
#pragma once

namespace krx::rte {

// Gives stdout and stderr their place: a file, pipe or console the program was
// handed as its standard handle is kept (the C run-time writes there already);
// failing that, the console of the program that started it, when it has one.
// Otherwise the streams stay closed and the exit code is all that is reported.
void attach_standard_streams();

}  // namespace krx::rte
