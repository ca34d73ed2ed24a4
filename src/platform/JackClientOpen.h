// Every JACK client open of the process, and why one is refused before the JACK client library.
//
// jackd2's client library starts a thread at the start of each client open, a failed one too, and
// waits about a second for it to run. On a machine too busy to run it in that time the open gives up,
// frees the thread's object while the thread is still to start, and the thread then crashes the
// process when it runs. A probe for a server that is not there (PortAudio's JACK host API and
// RtMidi's JACK API make one whenever they start) is the open that needs none of it.
//
// So this layer defines `jack_client_open` for the whole process (the program's own opens,
// PortAudio's and RtMidi's all come here) and refuses an open at once, with the status the library
// gives for it (JackFailure | JackServerFailed), when all of these hold:
//  - the library that serves the process is jackd2's client library: the very file the package
//    manager installed for it (other client libraries, PipeWire's or jackd1's, find their servers in
//    ways of their own, and their opens are never refused);
//  - the open may not start a server (JackNoStartServer, or JACK_NO_START_SERVER set);
//  - the socket that library would connect to for the named server does not exist.
// Every other open goes to the library with its arguments as given. A socket left by a server that
// died lets the open through; the library then fails it as before.
#pragma once

#include <string>

namespace platform {

// The socket jackd2's client library connects to for the server named in an open (`serverName`
// null: the one JACK_DEFAULT_SERVER names, else "default"): "/dev/shm/jack_<name>_<user id>_0",
// without the user id while JACK_PROMISCUOUS_SERVER is set, '/' and '\' in the name written as '_',
// cut to what a socket address holds. Empty when the library's user id cannot be told (a process
// whose real and effective user differ).
std::string Jackd2ServerSocket(const char* serverName);

// Whether the shared object at `path` (any path that leads to it) is the file the package manager
// installed as jackd2's client library.
bool IsJackd2ClientLibrary(const std::string& path);

// The file of the JACK client library that this layer hands opens on to; empty when none is loaded.
std::string JackClientLibraryPath();

}  // namespace platform
