#pragma once
// The BSD socket interface, which Winsock shares: addresses, getaddrinfo, inet_addr.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif
