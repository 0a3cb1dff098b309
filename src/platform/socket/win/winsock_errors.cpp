/*
 * Translates Winsock's last error into errno through a table and returns -1, so a failing call can
 * report its reason and its result in one return statement.
 */
#include "platform/socket/win/winsock_errors.h"

#include <winsock2.h>

#include <cerrno>

namespace platform {
namespace {

struct ErrorPair {
    int winsock;
    int error;
};

// Several Winsock codes may share one errno, as WSAEBADF and WSAENOTSOCK do, so the mapping cannot
// be reversed.
constexpr ErrorPair error_pairs[] = {
    {WSAEWOULDBLOCK, EAGAIN},       {WSAEINTR, EINTR},
    {WSAEBADF, EBADF},              {WSAENOTSOCK, EBADF},
    {WSAEINVAL, EINVAL},            {WSAEMFILE, EMFILE},
    {WSAENOBUFS, ENOBUFS},          {WSAEINPROGRESS, EINPROGRESS},
    {WSAEALREADY, EALREADY},        {WSAEADDRINUSE, EADDRINUSE},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL}, {WSAENETDOWN, ENETDOWN},
    {WSAENETUNREACH, ENETUNREACH},  {WSAECONNABORTED, ECONNABORTED},
    {WSAECONNRESET, ECONNRESET},    {WSAENOTCONN, ENOTCONN},
    {WSAESHUTDOWN, EPIPE},          {WSAETIMEDOUT, ETIMEDOUT},
    {WSAECONNREFUSED, ECONNREFUSED}, {WSAEHOSTUNREACH, EHOSTUNREACH},
    {WSAEACCES, EACCES},            {WSAEFAULT, EFAULT},
};

}  // namespace

int fail_with_errno(int error) {
    errno = error;
    return -1;
}

int fail_with_winsock_error() {
    // Read first, before another Winsock call can replace the thread's last error.
    const int winsock = WSAGetLastError();
    for (const ErrorPair& pair : error_pairs)
        if (pair.winsock == winsock) return fail_with_errno(pair.error);
    // An unlisted code such as WSAEOPNOTSUPP reaches errno unchanged, as 10045.
    return fail_with_errno(winsock);
}

}  // namespace platform
