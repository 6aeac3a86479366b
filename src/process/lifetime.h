#pragma once

namespace quibrel {

/// Start-up: closed standard descriptors filled, memory kept for a lack of memory, an escaped
/// exception made a failure exit, the write signals ignored, floating-point control, the
/// user's character-type locale, then `shutdown_runtime` on the at-exit list. Runs once, during
/// static initialisation, before the process entry.
void prepare_process();

/// The end-of-process item: closes every channel still open and releases process-wide state.
void shutdown_runtime();

}  // namespace quibrel
