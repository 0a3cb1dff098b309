# Debian's hardening for the release build and the package: the flags
# dpkg-buildflags gives with every hardening feature on (stack protector,
# _FORTIFY_SOURCE, format checks, full RELRO with immediate binding; the
# compiler builds PIE by default), without its -g and -O, which the build type
# chooses. Control-flow protection is added where the compiler has it and
# dpkg-buildflags does not give it (dpkg before 1.22). Sanitizer, fuzz and Debug
# builds stay as they are: _FORTIFY_SOURCE needs optimisation. The Windows
# build keeps mingw-w64's own defaults (ASLR, DEP): Debian's flags are for ELF.
if(VOK_SANITIZE OR VOK_FUZZ OR CMAKE_BUILD_TYPE STREQUAL "Debug" OR WIN32)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags not found: install dpkg-dev (scripts/setup.sh)")
endif()

# vok_buildflags(VARIABLE NAME...): the flags dpkg-buildflags gives for each NAME.
function(vok_buildflags variable)
  set(flags "")
  foreach(name ${ARGN})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${name}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-buildflags --get ${name} failed: ${failed}")
    endif()
    separate_arguments(output UNIX_COMMAND "${output}")
    list(FILTER output EXCLUDE REGEX "^-(g|O.?)$")
    list(APPEND flags ${output})
  endforeach()
  list(JOIN flags " " flags)
  set(${variable} "${flags}" PARENT_SCOPE)
endfunction()

vok_buildflags(c_flags CPPFLAGS CFLAGS)
vok_buildflags(cxx_flags CPPFLAGS CXXFLAGS)
vok_buildflags(linker_flags LDFLAGS)

include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fcf-protection VOK_HAS_CF_PROTECTION)
if(VOK_HAS_CF_PROTECTION AND NOT cxx_flags MATCHES "-fcf-protection")
  string(APPEND c_flags " -fcf-protection")
  string(APPEND cxx_flags " -fcf-protection")
endif()

string(PREPEND CMAKE_C_FLAGS "${c_flags} ")
string(PREPEND CMAKE_CXX_FLAGS "${cxx_flags} ")
string(PREPEND CMAKE_EXE_LINKER_FLAGS "${linker_flags} ")
