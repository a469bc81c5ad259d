// Where the loader's shell finds its script: a fixed name at the root of the
// first file system, which the runner writes and the loader hands the shell.
// Plain C strings, so the runner reads the same name; the loader takes it as
// u"" LOADER_SCRIPT_PATH.
#pragma once

#define LOADER_SCRIPT_NAME "velmora.nsh"
#define LOADER_SCRIPT_PATH "fs0:\\" LOADER_SCRIPT_NAME

// The line the loader prints, and then returns EFI_NOT_FOUND, when the
// script is not at the root of its own drive (it starts no shell then).
#define LOADER_NO_SCRIPT_LINE "VelmoraLoader: no \\" LOADER_SCRIPT_NAME " on its drive to run"
