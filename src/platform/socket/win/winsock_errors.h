#pragma once
// Winsock's error numbers as the C library's errno numbers that the layers
// above test and print.
namespace platform {

// Sets errno from WSAGetLastError (numbers without a counterpart stay as
// they are) and returns -1, the failure value of the calls.
int fail_with_winsock_error();
int fail_with_errno(int error);

}  // namespace platform
