#pragma once
// A host name whose lookup takes as long as a test wants: this test program's own getaddrinfo holds every lookup of
// kSlowHost until the test opens the gate (or the gate's limit passes), and then answers with the loopback address,
// or fails with the code the gate was closed with. Every other name goes to the system's resolver.

#include <chrono>

namespace kes::test {

inline constexpr char16_t kSlowHost[] = u"slow-lookup.kestrel.invalid";
inline constexpr char kSlowHostName[] = "slow-lookup.kestrel.invalid";

// Holds the lookups of kSlowHost from now on, each for at most limit; then they answer with the loopback address, or
// fail with answer when it is not 0 (EAI_NONAME: no such name; EAI_AGAIN: the resolver timed out).
void CloseLookupGate(std::chrono::milliseconds limit, int answer = 0);
// Lets the held lookups go on, and the later ones pass at once.
void OpenLookupGate();
// Lookups of kSlowHost begun, and ended, since the program started.
int SlowLookupsBegun();
int SlowLookupsEnded();

}  // namespace kes::test
