# The Windows build (cmake/mingw-toolchain.cmake, scripts/build-windows.sh):
# static Lua 5.1, MariaDB Connector/C and OpenSSL from VOK_WINDOWS_DEPS, Winsock and
# the Win32 libraries, a static C and C++ runtime so that the executable runs
# on its own, and the portable unit tests (GoogleTest built from Debian's
# googletest sources) to run under Wine.
set(VOK_PLATFORM win)
set(VOK_WINDOWS_DEPS "" CACHE PATH "where scripts/windows-deps.sh put Lua, MariaDB Connector/C and OpenSSL")
option(VOK_BUILD_TESTS "build the portable unit tests" ON)

# Windows 8 and later: WaitOnAddress, CancelIoEx.
add_compile_definitions(_WIN32_WINNT=0x0602 WIN32_LEAN_AND_MEAN NOMINMAX)
add_link_options(-static)

add_library(vok_lua STATIC IMPORTED)
set_target_properties(vok_lua PROPERTIES IMPORTED_LOCATION ${VOK_WINDOWS_DEPS}/lib/liblua5.1.a
                      INTERFACE_INCLUDE_DIRECTORIES ${VOK_WINDOWS_DEPS}/include)
add_library(vok_mariadb STATIC IMPORTED)
set_target_properties(vok_mariadb PROPERTIES IMPORTED_LOCATION ${VOK_WINDOWS_DEPS}/lib/libmariadbclient.a
                      INTERFACE_INCLUDE_DIRECTORIES ${VOK_WINDOWS_DEPS}/include/mariadb
                      INTERFACE_LINK_LIBRARIES "ws2_32;shlwapi;secur32;crypt32;advapi32")
add_library(vok_crypto STATIC IMPORTED)
set_target_properties(vok_crypto PROPERTIES IMPORTED_LOCATION ${VOK_WINDOWS_DEPS}/lib/libcrypto.a
                      INTERFACE_INCLUDE_DIRECTORIES ${VOK_WINDOWS_DEPS}/include
                      INTERFACE_LINK_LIBRARIES "ws2_32;gdi32;crypt32")
add_library(vok_ssl STATIC IMPORTED)
set_target_properties(vok_ssl PROPERTIES IMPORTED_LOCATION ${VOK_WINDOWS_DEPS}/lib/libssl.a
                      INTERFACE_LINK_LIBRARIES vok_crypto)
add_library(vok_platform_libraries INTERFACE)
target_link_libraries(vok_platform_libraries INTERFACE vok_ssl Threads::Threads ws2_32 synchronization shell32 user32
                      advapi32 wtsapi32 bcrypt)

# A GUI-subsystem program: it adopts the console of whoever started it
# (platform/console/win/) instead of having Windows open one.
function(vok_windows_executable target)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
  if(VOK_BUILD_TESTS)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests)
  endif()
endfunction()
