#pragma once
// The instrument's state file: the values of the instrument kept between processes and
// shared by every process that holds the instrument (see recorder/host.h for its place,
// form and the calls that wait for and apply changes other processes wrote).
//
// Each process remembers, per value, what the file held when it last read or wrote it. It
// writes (a writer thread, shortly after each change, under an exclusive lock on a lock file
// beside the state file) only the values it changed since then, over the file's current
// content, so processes changing different values at once lose nothing. It applies the
// values others changed, on the thread that asks, through the objects, so that every sink
// hears them as it would hear a knob turned.
#include <string>
#include <vector>

#include "platform/hresult.h"

namespace vsrec {

// Reads the state file into the instrument once per process (first use of the instrument).
void load_state_file_once();
// A value of the instrument changed: the writer thread will write it.
void state_file_touched() noexcept;

// Whether a value put now can be kept: S_OK, or the failure (a storage code) with its reason in
// `why`, when the state file's place cannot hold it (a folder that does not exist, a folder in
// the file's place, no permission) or its last write failed. Values applied from the file pass.
HRESULT state_file_keeps(std::u16string* why);

// The paths of every value the state file keeps, for the instrument as it is now.
std::vector<std::u16string> state_paths();

}  // namespace vsrec
