#pragma once

// Opens /dev/null onto standard input, output or error where one is closed (a program started
// with ">&-"). Called before anything else opens a descriptor: the next one opened would take
// the free number, and a socket on descriptor 1 would receive what is printed.
void OpenClosedStandardDescriptors();
