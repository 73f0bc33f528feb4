#pragma once

// Opens /dev/null on any of standard input, output and error that the
// program was started without. Both programs call it first thing in main():
// a descriptor left closed would be handed to the next file opened (the lock
// file, the vault), and text meant for the terminal would land in that file.
void OpenMissingStandardFiles();
