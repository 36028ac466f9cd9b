# Install rules (GNU directories) and the Debian package. Included from the top CMakeLists.txt
# after every target is defined.

install(TARGETS relaydoc relaydoc-area relaydoc-send RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Rotation of the logs in /var/log/relaydoc/: in /etc for the prefix /usr (the package's),
# else in etc/ below the prefix, where an install never reaches outside it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(relaydoc_logrotate_dir ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d)
else()
  set(relaydoc_logrotate_dir ${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d)
endif()
install(FILES packaging/relaydoc.logrotate DESTINATION ${relaydoc_logrotate_dir} RENAME relaydoc)

# The examples: the demo (configuration, cover page, prefix list, area) and the cron and systemd
# files, which name the installed program. Its path is made when installing, since a package
# stages the tree under another prefix than the build was configured with.
set(relaydoc_examples_dir ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/RELAYDOC.INI examples/RELAYDOC.CVP examples/RELAYDOC.RCP examples/PREFIX.LCL
              examples/relaydoc.timer
        DESTINATION ${relaydoc_examples_dir})
install(DIRECTORY examples/msgs DESTINATION ${relaydoc_examples_dir})
install(CODE "
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
    set(RELAYDOC_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  else()
    set(RELAYDOC_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  endif()
  # Each install fills the files in a directory of its own: two installs of one build at once
  # (the tests do that) must not write the same file.
  string(RANDOM LENGTH 12 relaydoc_stage)
  string(SHA1 relaydoc_stage \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}|\${relaydoc_stage}\")
  set(relaydoc_stage \"${CMAKE_BINARY_DIR}/examples-\${relaydoc_stage}\")
  foreach(name relaydoc.cron relaydoc.service)
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/examples/\${name}.in\"
                   \"\${relaydoc_stage}/\${name}\" @ONLY)
    file(INSTALL \"\${relaydoc_stage}/\${name}\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${relaydoc_examples_dir}\")
  endforeach()
  file(REMOVE_RECURSE \"\${relaydoc_stage}\")
")

# cpack -G DEB in the build directory. Configure with -DCMAKE_INSTALL_PREFIX=/usr (the package's
# prefix); -DRELAYDOC_PACKAGE_MAINTAINER="Name <address>" names who answers for the package.
set(RELAYDOC_PACKAGE_MAINTAINER "RelayDoc maintainers <relaydoc@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME relaydoc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "RelayDoc")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fax export for FidoNet-style message areas")
# The long description of the control file: one line each, as dpkg shows them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "RelayDoc turns BBS messages into fax jobs. relaydoc scans one message\n"
  "area (JAM, Squish, Hudson, Ezycom or *.MSG) for fax requests, writes each\n"
  "as a text fax file with an optional cover page, and queues it in a batch\n"
  "file for the fax sender or holds it for the operator. relaydoc-send hands\n"
  "the queued jobs to HylaFAX, mgetty-fax, efax or any command and looks\n"
  "after the held ones. relaydoc-area inspects, posts to, copies and checks\n"
  "message areas of every format.")
set(CPACK_PACKAGE_CONTACT ${RELAYDOC_PACKAGE_MAINTAINER})
# The package's own documents: the copyright file and the changelog (compressed, as Debian
# keeps it), which lintian asks of every package.
configure_file(packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/changelog
                RESULT_VARIABLE relaydoc_gzip)
if(NOT relaydoc_gzip EQUAL 0)
  message(FATAL_ERROR "gzip of the changelog failed")
endif()
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RELAYDOC_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the programs' shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The file in /etc is the administrator's once installed.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles
     "${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d/relaydoc\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
# relaydoc-send draws every fax page with paps in DejaVu Sans Mono and ghostscript, and hands
# the jobs to a fax sender of this host (which one is the sysop's choice); logrotate rotates
# the logs with the file in /etc/logrotate.d.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "paps, ghostscript, fonts-dejavu-core, hylafax-client | mgetty-fax | efax")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "logrotate")
include(CPack)
