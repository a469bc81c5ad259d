// The boots made known to the start, and what a host boot is made of: the
// firmware tests' own rooms (the scheduler, the listing, the views) read
// them here; the test files see only Boots.h.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "Boots.h"
#include "Guest.h"

namespace velmora::firmwaretests {

// Every boot, in the order they were made known.
const std::vector<const Boot *> &registeredBoots();

// The boot of that name, null if none has it.
const Boot *bootNamed(std::string_view suite);

// The boots whose host is Host, in the order they run in it.
std::vector<const Boot *> partsOf(const Boot &host);

// The boot's plan; a host's is its first part's with every later part's
// files (those not there yet) and script lines after, going on past a
// script error if any part expects one. Throws std::logic_error for a part
// with a run of its own or with options the host would leave out.
qemu::GuestOptions planOf(const Boot &boot);

// What Part saw of its host's boot Whole: its own status reports and the
// serial bytes from the end of the report before them, failed where its
// own rules would have failed its boot there.
qemu::GuestResult partView(const Boot &part, const qemu::GuestResult &whole);

// --list-boots (Listing.cpp): the boots for CTest, one line each.
int listBoots();

// How many boots run at once (--boots; all of them unless given, 0).
extern int gBootsAtOnce;

// Starts the boots of the suites that are to run, before the first test.
::testing::Environment *newBootsEnvironment();

} // namespace velmora::firmwaretests
