# Installation and the Debian package.
#
# The executable and its default script share a directory of their own,
# lib/vokserver/: vokserver runs vokserver.lua (and any script named without a
# path) from its own directory, and a service it installs starts it by its full
# path with no arguments. bin/vokserver is a small command that starts it
# there. The example scripts go beside the executable, so the example server is
# the default script and `vokserver client.lua` finds the client.
#
#   cmake --install build [--prefix P]      installs under P (default /usr/local)
#   (cd build && cpack -G DEB)              builds build/vokserver_<version>_<arch>.deb

set(VOK_PRIVATE_DIR lib/vokserver)
set(VOK_DOC_DIR share/doc/vokserver)

install(TARGETS vokserver RUNTIME DESTINATION ${VOK_PRIVATE_DIR})
# A stripped install (the package) also loses the compilers' .comment section, as with dh_strip.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VOK_PRIVATE_DIR}/vokserver\" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR \"objcopy --remove-section=.comment: \${failed}\")
  endif()
endif()")
install(DIRECTORY examples/ DESTINATION ${VOK_PRIVATE_DIR})
install(PROGRAMS packaging/vokserver DESTINATION bin)
install(PROGRAMS scripts/make-certs.sh DESTINATION ${VOK_PRIVATE_DIR})

# Manual pages and changelogs are installed compressed, as Debian expects.
function(vok_install_compressed source destination)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND gzip -9n -c ${source} > ${compressed}
    DEPENDS ${source} VERBATIM)
  add_custom_target(compress-${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()
# The manual page names the project's version.
configure_file(docs/vokserver.1.in ${CMAKE_BINARY_DIR}/packaging/vokserver.1 @ONLY)
vok_install_compressed(${CMAKE_BINARY_DIR}/packaging/vokserver.1 share/man/man1)
vok_install_compressed(${CMAKE_SOURCE_DIR}/packaging/changelog ${VOK_DOC_DIR})
install(FILES README.md packaging/copyright DESTINATION ${VOK_DOC_DIR})
install(FILES docs/ARCHITECTURE.md DESTINATION ${VOK_DOC_DIR}/docs)

set(CPACK_PACKAGE_NAME vokserver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vokserver developers <vokserver@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server of a distributed computing network, run by a Lua script")
set(CPACK_PACKAGE_DESCRIPTION "\
vokserver hosts one Lua script and gives it framed TCP messages, a
multi-threaded listening server, script threads, counting semaphores,
process and signal control, a MySQL binding, and console, desktop tray and
systemd service integration.
.
The package holds the vokserver command, its example scripts (a distributed
prime count: a work server and its clients) and the manual page vokserver(1).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the Lua, MariaDB client, X11 and other libraries it links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# make-certs.sh makes certificates with the openssl command.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS openssl)
set(CPACK_GENERATOR DEB)
include(CPack)
