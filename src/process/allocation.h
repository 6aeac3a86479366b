#pragma once

namespace quibrel {

/// Takes the memory that the program keeps for the first lack of memory it meets (see
/// allocation.cpp). False when even that cannot be had.
bool reserve_memory_for_failures();

}  // namespace quibrel
