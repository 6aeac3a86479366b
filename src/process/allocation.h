#pragma once

namespace quibrel {

/// Takes the memory that the program keeps for the first lack of memory it meets, and puts in
/// place the new-handler that gives it back (see allocation.cpp). False when even that memory
/// cannot be had.
bool reserve_memory_for_failures();

}  // namespace quibrel
