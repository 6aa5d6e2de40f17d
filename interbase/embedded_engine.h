#pragma once
// The embedded engine in forked children: an engine that the parent process had loaded is copied into the child
// without its threads and with its shared state in use by the parent, and cannot serve the child.

#include <string_view>

namespace ib {

// Whether a database name reaches the embedded engine: it names no server.
bool NamesEmbeddedDatabase(std::u16string_view name);

// Raises a message that says so when name reaches the embedded engine and this process is a forked child that
// inherited a loaded engine. Connections over TCP stay allowed.
void CheckEmbeddedEngineUsable(std::u16string_view name);

}  // namespace ib
