// Start-up and shut-down of the program: the routine that main calls.
#pragma once

int tolvmain(int argc, char** argv, const char* build_date, const char* build_time);
