#pragma once

struct mosquitto;

// libmosquitto's client, as the bridge works it: from its own thread, in the module
// host's wait (mosquitto_loop_read / loop_write / loop_misc), never with libmosquitto's
// own loop or thread.
//
// libmosquitto makes a socket pair with every client, to wake its own loop's select
// when another thread queues a packet, and writes a byte to it with every packet
// queued. Nothing here ever reads it: within seconds it is full, and every publish
// makes one more system call that fails. So the client is made without it where that
// can be done:
// - POSIX: the pair is made while no descriptor may be opened, which libmosquitto
//   takes as "no pair" (its warning goes to no log callback: none is set yet).
// - Windows: the pair stays (its sockets are not descriptors that a limit holds back).
//
// As mosquitto_new: null when it cannot be made.
mosquitto* NewMosquittoClient(const char* id, bool cleanSession, void* userdata);
