#pragma once
// net_signal: what SIGINT, SIGTERM and SIGABRT do, once each: stop the
// current listening server by closing its listening socket.

void net_signal(int code);

// True once net_signal has been called: a stop was requested, whether or not
// a listening server was there to close.
bool net_stop_requested();

// Installs net_signal for SIGINT, SIGTERM and SIGABRT, in that order.
void install_net_signal();

// Returns once no net_signal call is still using a server it took; the
// server's owner calls it after unpublishing the server and before deleting it.
void net_signal_wait_idle();
