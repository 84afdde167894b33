# What the installation holds and the Debian packages made of it.
# The top level includes this file deferred, at the end of its own processing, so the
# table below sees every target: a deliverable is installed when its target exists,
# and a component that lands later needs no line of its own here.
#
# Components: `clienthost` is the package org.dolv.clienthost (every deliverable,
# libVEKSSL64, the systemd units and the autostart entries); `softkey` is the package
# org.dolv.clienthost-softkey (our software key), kept apart because a device
# vendor's provider takes its place on a real installation.
#
# `package-deb` writes both into <build>/packages/<name>_<version>_<arch>.deb. It is
# not part of the default build: cpack installs the project, which must never build the
# tree that runs it (the package tests make the packages when they run).

set(VEK_APP_DIR "/opt/apps/${VEK_APP_ID}")
set(VEK_STATE_DIR "/var/lib/${VEK_APP_ID}")
set(VEK_UNIT_DIR "/lib/systemd/system")
set(VEK_AUTOSTART_DIR "/etc/xdg/autostart")
set(VEK_UPDATE_PUBLIC_KEY "" CACHE FILEPATH
    "PEM public key that update packages are signed with; shipped as update-signing-key.pem (none: no update installs)")

set(VEK_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/packaging)
# What ./run.sh builds: every installed program and library, none of the tests.
add_custom_target(deliverables)
# Directories the installation makes on its way: readable by all, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                                WORLD_EXECUTE)
# What package-deb rebuilds after: every packaged target and file.
set(VEK_PACKAGED_INPUTS "")

# Installing never builds: cpack installs with this tree's own generator, and a build of
# everything from inside package-deb would run package-deb again.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# What the install does to each ELF file it installed: the installed run path (see
# cmake/VekBuild.cmake) written over the build tree's in place (a file installed earlier
# already has it), and when stripping (cpack does) also the compiler's notes taken
# out, as Debian's own packages strip them.
set(VEK_INSTALLED_ELF_CODE [=[
set(vek_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@name@")
unset(vek_runpath)
file(READ_ELF "${vek_file}" RUNPATH vek_runpath CAPTURE_ERROR vek_no_runpath)
if(vek_runpath STREQUAL "@VEK_BUILD_RPATH@")
  file(RPATH_CHANGE FILE "${vek_file}" OLD_RPATH "@VEK_BUILD_RPATH@" NEW_RPATH "@VEK_INSTALLED_RPATH@")
endif()
if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note "${vek_file}"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
]=])

# vek_package_target(<target> <component>): installs the target's file into the installation
# directory, with the installed run path in place of the build tree's.
function(vek_package_target target component)
  if(NOT TARGET ${target})
    return()
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION . COMPONENT ${component} RUNTIME DESTINATION . COMPONENT ${component})
  add_dependencies(deliverables ${target})
  set(name "$<TARGET_FILE_NAME:${target}>")
  string(CONFIGURE "${VEK_INSTALLED_ELF_CODE}" code @ONLY)
  install(CODE "${code}" COMPONENT ${component})
  set(VEK_PACKAGED_INPUTS ${VEK_PACKAGED_INPUTS} ${target} PARENT_SCOPE)
endfunction()

# vek_package_state_dir(<dir> <component> <mode>...): an empty directory the programs keep
# their state in, with its permissions.
function(vek_package_state_dir dir component)
  install(DIRECTORY DESTINATION ${dir} COMPONENT ${component} DIRECTORY_PERMISSIONS ${ARGN})
endfunction()

# vek_package_file(<file> <destination> <component> [PROGRAM] [RENAME <name>]): installs a file
# when it exists (a source file of a component that may not have landed yet).
function(vek_package_file file destination component)
  cmake_parse_arguments(ARG "PROGRAM" "RENAME" "" ${ARGN})
  if(NOT EXISTS ${file})
    return()
  endif()
  set(kind FILES)
  set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(ARG_PROGRAM)
    set(kind PROGRAMS)
    list(APPEND mode OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
  endif()
  if(ARG_RENAME)
    install(${kind} ${file} DESTINATION ${destination} COMPONENT ${component} PERMISSIONS ${mode} RENAME ${ARG_RENAME})
  else()
    install(${kind} ${file} DESTINATION ${destination} COMPONENT ${component} PERMISSIONS ${mode})
  endif()
  set(VEK_PACKAGED_INPUTS ${VEK_PACKAGED_INPUTS} ${file} PARENT_SCOPE)
endfunction()

# The deliverables, in the order of the layers.
foreach(target VEKInterface64 VEKClientTKDll64 VEKSSL64 DolvClientHost DolvDownClientHost DolvClientJNI VEKClientTK
               DolvClient DisplayRecorder)
  vek_package_target(${target} clienthost)
endforeach()
if(TARGET DolvClientJNIJar)
  install_jar(DolvClientJNIJar DESTINATION . COMPONENT clienthost)
  add_dependencies(deliverables DolvClientJNIJar)
  list(APPEND VEK_PACKAGED_INPUTS DolvClientJNIJar ${CMAKE_BINARY_DIR}/bin/DolvClientJNI.jar)
endif()
vek_package_file(${CMAKE_SOURCE_DIR}/DolvClient/DolvClient.h . clienthost)
vek_package_file(${CMAKE_SOURCE_DIR}/DolvClientHost/dolv-trust-localhost . clienthost PROGRAM)
if(VEK_UPDATE_PUBLIC_KEY)
  if(NOT EXISTS ${VEK_UPDATE_PUBLIC_KEY})
    message(FATAL_ERROR "VEK_UPDATE_PUBLIC_KEY names no file: ${VEK_UPDATE_PUBLIC_KEY}")
  endif()
  vek_package_file(${VEK_UPDATE_PUBLIC_KEY} . clienthost RENAME update-signing-key.pem)
endif()
foreach(target VEKCrypto64 softkey)
  vek_package_target(${target} softkey)
endforeach()

# The programs' state under /var/lib, made by the packages so the installed programs
# find it: the update daemon's download directory (which it refuses when group or
# others have any access) and the software key's store (its devices, root's alone).
set(VEK_PUBLIC_DIR OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(VEK_PRIVATE_DIR OWNER_READ OWNER_WRITE OWNER_EXECUTE)
if(TARGET DolvDownClientHost)
  vek_package_state_dir(${VEK_STATE_DIR} clienthost ${VEK_PUBLIC_DIR})
  vek_package_state_dir(${VEK_STATE_DIR}/update clienthost ${VEK_PRIVATE_DIR})
endif()
if(TARGET softkey)
  vek_package_state_dir(${VEK_STATE_DIR} softkey ${VEK_PUBLIC_DIR})
  vek_package_state_dir(${VEK_STATE_DIR}/softkey softkey ${VEK_PRIVATE_DIR})
endif()

# Each package's /usr/share/doc: the project's terms, the changelog (its newest entry
# must be this version), and for the main package the notes its units point to.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog VEK_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT VEK_CHANGELOG_HEAD MATCHES "^${VEK_APP_ID} \\(${VEK_CLIENT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog has no entry for ${VEK_CLIENT_VERSION} at its top")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
file(MAKE_DIRECTORY ${VEK_PACKAGE_STAGE})
# Highest compression, no name or time stamp: the same changelog gives the same bytes.
# The version has no Debian revision (the update daemon compares it as it is), so the
# packages are native ones, whose changelog is changelog.gz.
execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${VEK_PACKAGE_STAGE}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(pair "clienthost:${VEK_APP_ID}" "softkey:${VEK_APP_ID}-softkey")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  vek_package_file(${CMAKE_SOURCE_DIR}/packaging/copyright /usr/share/doc/${package} ${component})
  vek_package_file(${VEK_PACKAGE_STAGE}/changelog.gz /usr/share/doc/${package} ${component})
  # What lintian is told is meant so, each with its reason.
  vek_package_file(${CMAKE_SOURCE_DIR}/packaging/lintian/${component} /usr/share/lintian/overrides ${component}
                   RENAME ${package})
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/README.Debian.in ${VEK_PACKAGE_STAGE}/README.Debian @ONLY)
vek_package_file(${VEK_PACKAGE_STAGE}/README.Debian /usr/share/doc/${VEK_APP_ID} clienthost)

# A unit or autostart entry ships only with the program it starts.
set(VEK_SERVICE_UNITS "")
foreach(pair "DolvClientHost:org.dolv.clienthost.service" "DolvDownClientHost:org.dolv.clienthost-update.service")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 program)
  list(GET pair 1 unit)
  if(TARGET ${program})
    configure_file(${CMAKE_SOURCE_DIR}/packaging/${unit}.in ${VEK_PACKAGE_STAGE}/${unit} @ONLY)
    vek_package_file(${VEK_PACKAGE_STAGE}/${unit} ${VEK_UNIT_DIR} clienthost)
    string(APPEND VEK_SERVICE_UNITS " ${unit}")
  endif()
endforeach()
string(STRIP "${VEK_SERVICE_UNITS}" VEK_SERVICE_UNITS)

# An autostart entry ships with the program it starts in each graphical login.
set(VEK_CONFFILES "")
function(vek_package_autostart entry)
  set(desktop ${VEK_APP_ID}-${entry}.desktop)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${entry}.desktop.in ${VEK_PACKAGE_STAGE}/${desktop} @ONLY)
  vek_package_file(${VEK_PACKAGE_STAGE}/${desktop} ${VEK_AUTOSTART_DIR} clienthost)
  set(VEK_PACKAGED_INPUTS ${VEK_PACKAGED_INPUTS} PARENT_SCOPE)
  set(VEK_CONFFILES "${VEK_CONFFILES}${VEK_AUTOSTART_DIR}/${desktop}\n" PARENT_SCOPE)
endfunction()
if(TARGET DisplayRecorder)
  vek_package_autostart(displayrecorder)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/DolvClientHost/dolv-trust-localhost)
  vek_package_autostart(trust-localhost)
endif()

# Maintainer scripts; the autostart entries under /etc are the only conffiles.
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${script}.in ${VEK_PACKAGE_STAGE}/control/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND VEK_PACKAGED_INPUTS ${CMAKE_SOURCE_DIR}/packaging/${script}.in)
endforeach()
file(CONFIGURE OUTPUT ${VEK_PACKAGE_STAGE}/control/conffiles CONTENT "${VEK_CONFFILES}")

# The Debian packages.
find_program(VEK_DPKG dpkg)
if(NOT VEK_DPKG)
  message(STATUS "dpkg not found: no package-deb target")
  return()
endif()
execute_process(COMMAND ${VEK_DPKG} --print-architecture OUTPUT_VARIABLE VEK_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VEK_APP_ID})
set(CPACK_PACKAGE_VERSION ${VEK_CLIENT_VERSION})
set(CPACK_PACKAGE_VENDOR "DolvClient")
set(CPACK_PACKAGE_CONTACT "DolvClient maintainers <maintainers@dolv.org>")
# Each package's description starts with its own summary line. No project-wide summary
# is set: CPack would put it first in every package's description.
set(CPACK_PACKAGING_INSTALL_PREFIX ${VEK_INSTALL_DIR})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# Symbols stay out of the packages.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL clienthost softkey)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VEK_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the programs need; the installation directory is private,
# so what it holds is ours and needs no package. dpkg-shlibdeps runs in the staged tree
# of each package: the staged installation directory, and the build's own for the
# software key, whose provider needs the compatibility layer of the other package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(REGEX REPLACE "^/" "" VEK_STAGED_INSTALL_DIR ${VEK_INSTALL_DIR})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VEK_STAGED_INSTALL_DIR} ${CMAKE_BINARY_DIR}/bin)

set(CPACK_DEBIAN_CLIENTHOST_PACKAGE_NAME ${VEK_APP_ID})
set(CPACK_DEBIAN_CLIENTHOST_DESCRIPTION
    "Desktop signing client: local signing service, toolkit and front-ends\nThe local signing service for web pages, the signing toolkit, its Java,\nplug-in and C front-ends, the update daemon and the display recorder.")
# The maintainer scripts manage the units with deb-systemd-helper and deb-systemd-invoke.
set(CPACK_DEBIAN_CLIENTHOST_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
# certutil, for trusting the local service's certificate in browsers.
set(CPACK_DEBIAN_CLIENTHOST_PACKAGE_RECOMMENDS libnss3-tools)
set(CPACK_DEBIAN_CLIENTHOST_PACKAGE_CONTROL_EXTRA
    "${VEK_PACKAGE_STAGE}/control/postinst;${VEK_PACKAGE_STAGE}/control/prerm;${VEK_PACKAGE_STAGE}/control/postrm;${VEK_PACKAGE_STAGE}/control/conffiles")
set(CPACK_DEBIAN_CLIENTHOST_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SOFTKEY_PACKAGE_NAME ${VEK_APP_ID}-softkey)
set(CPACK_DEBIAN_SOFTKEY_DESCRIPTION
    "Software key for the desktop signing client, for tests and demonstrations\nA crypto provider that keeps keys in files, and the softkey tool that makes\nits devices and answers its dialogs; a device vendor's provider takes its\nplace on a real installation.")
set(CPACK_DEBIAN_SOFTKEY_PACKAGE_DEPENDS "${VEK_APP_ID} (= ${VEK_CLIENT_VERSION})")

include(CPack)

set(VEK_PACKAGE_FILE ${CPACK_PACKAGE_DIRECTORY}/${VEK_APP_ID}_${VEK_CLIENT_VERSION}_${VEK_DEB_ARCH}.deb)
set(VEK_SOFTKEY_PACKAGE_FILE ${CPACK_PACKAGE_DIRECTORY}/${VEK_APP_ID}-softkey_${VEK_CLIENT_VERSION}_${VEK_DEB_ARCH}.deb)
add_custom_command(
  OUTPUT ${VEK_PACKAGE_FILE} ${VEK_SOFTKEY_PACKAGE_FILE}
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  DEPENDS ${VEK_PACKAGED_INPUTS} ${VEK_PACKAGE_STAGE}/control/conffiles ${CMAKE_BINARY_DIR}/CPackConfig.cmake
          ${CMAKE_BINARY_DIR}/cmake_install.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Packaging ${VEK_APP_ID} ${VEK_CLIENT_VERSION}"
  VERBATIM)
add_custom_target(package-deb DEPENDS ${VEK_PACKAGE_FILE} ${VEK_SOFTKEY_PACKAGE_FILE})
