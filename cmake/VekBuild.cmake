# Shared build rules: warnings, sanitizers, symbol hygiene and run paths.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
add_link_options(-Wl,--enable-new-dtags)

if(VEK_SANITIZE)
  # The provider records are packed to 4 bytes by contract, so alignment checks stay off.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=alignment
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VEK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Installed deliverables find each other (and the provider) in the installation
# directory; $ORIGIN lets a build tree run as it is.
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "${VEK_INSTALL_DIR};\$ORIGIN")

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
