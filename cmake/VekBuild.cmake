# Shared build rules: warnings, sanitizers, symbol hygiene and run paths.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
add_link_options(-Wl,--enable-new-dtags)

# The provider records are packed to 4 bytes by contract, so alignment checks stay off.
if(VEK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=alignment
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VEK_FUZZ)
  # Every library carries the fuzzer's coverage; only the fuzz targets link its driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=alignment)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VEK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Run paths. A build tree's programs find their libraries (and the provider) beside
# them, under $ORIGIN alone, never in an installation on the same machine; the
# installed deliverables look in the installation directory first (VEK_INSTALLED_RPATH).
# The install writes the installed run path over the built one in place (see
# cmake/VekPackage.cmake), so the built one is padded to its length with '/', which the
# loader drops: CMake's own build run path pads with ':', and an empty entry would have
# the loader search the working directory.
set(VEK_INSTALLED_RPATH "${VEK_INSTALL_DIR}:\$ORIGIN")
string(LENGTH "${VEK_INSTALLED_RPATH}" vek_installed_length)
set(VEK_BUILD_RPATH "\$ORIGIN")
string(LENGTH "${VEK_BUILD_RPATH}" vek_build_length)
math(EXPR vek_padding "${vek_installed_length} - ${vek_build_length}")
string(REPEAT "/" ${vek_padding} vek_slashes)
string(APPEND VEK_BUILD_RPATH "${vek_slashes}")
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "${VEK_BUILD_RPATH}")

# Release objects carry Debian's hardening (what dpkg-buildflags gives): fortified
# libc calls, the strong stack protector, format checks, and a relocation table that
# is read-only and bound at load time. Position-independent executables are the
# compiler's default. Sanitizer builds keep their own instrumentation instead.
if(NOT VEK_SANITIZE AND NOT VEK_TSAN AND NOT VEK_FUZZ)
  set(vek_release "$<NOT:$<CONFIG:Debug>>")
  add_compile_definitions($<${vek_release}:_FORTIFY_SOURCE=2>)
  add_compile_options($<${vek_release}:-fstack-protector-strong> $<${vek_release}:-Wformat>
                      $<${vek_release}:-Werror=format-security>)
  add_link_options($<${vek_release}:LINKER:-z,relro,-z,now>)
endif()

# vek_export_list(<target> <dir>): the target exports exactly the names listed
# in <dir>/*.exports (one name per line, '#' comments), through a version script.
function(vek_export_list target dir)
  file(GLOB lists CONFIGURE_DEPENDS ${dir}/*.exports)
  set(names "")
  foreach(f IN LISTS lists)
    file(STRINGS ${f} lines REGEX "^[A-Za-z_]")
    list(APPEND names ${lines})
  endforeach()
  list(SORT names)
  list(REMOVE_DUPLICATES names)
  set(script "{\n  global:\n")
  foreach(n IN LISTS names)
    string(APPEND script "    ${n};\n")
  endforeach()
  string(APPEND script "  local: *;\n};\n")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${out}.tmp "${script}")
  configure_file(${out}.tmp ${out} COPYONLY)
  string(REPLACE ";" "\n" plain "${names}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.txt "${plain}\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${out} -Wl,-Bsymbolic-functions)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${out})
  set_property(TARGET ${target} PROPERTY VEK_EXPORTS_FILE ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.txt)
endfunction()

# vek_add_areas([EXCEPT <folder>...]): adds every sub-folder of the current folder that
# has a CMakeLists.txt (one area of tests, benchmarks or fuzz targets each).
function(vek_add_areas)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB areas LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(area IN LISTS areas)
    get_filename_component(name ${area} NAME)
    if(IS_DIRECTORY ${area} AND EXISTS ${area}/CMakeLists.txt AND NOT name IN_LIST ARG_EXCEPT)
      add_subdirectory(${area})
    endif()
  endforeach()
endfunction()
